#include "ui/desktop/home/overview_copy.h"

#include <gtest/gtest.h>

#include "l10n/generated/app_localizations.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

void PrintTo(const BodyValue &value, std::ostream *out)
{
    *out << '"' << value.text.toStdString() << '"';
    if (value.color)
        *out << ' ' << value.color->name().toStdString();
}

namespace {

using Cause = VerdictCause;
const AppLocalizationsEn en;
const QColor orange = LagwardenColors::attention;

ConnectionVerdict needsAttention(QList<Cause> causes)
{
    ConnectionVerdict verdict;
    verdict.status = VerdictStatus::needsAttention;
    verdict.causes = std::move(causes);
    verdict.confidence = 80;
    verdict.testCount = 6;
    verdict.idleLatencyMs = 12.4;
    verdict.loadedLatencyMs = 187.5;
    verdict.gapMs = 175.1;
    verdict.downloadMbps = 250.0;
    verdict.uploadMbps = 20.0;
    verdict.packetLossPercent = 0.0;
    verdict.usualDownloadMbps = 240.0;
    return verdict;
}

ConnectionVerdict allClear()
{
    ConnectionVerdict verdict;
    verdict.status = VerdictStatus::allClear;
    verdict.confidence = 92;
    verdict.testCount = 11;
    verdict.idleLatencyMs = 14.5;
    verdict.loadedLatencyMs = 30.49;
    verdict.gapMs = 16.0;
    verdict.downloadMbps = 300.0;
    verdict.uploadMbps = 40.0;
    verdict.packetLossPercent = 0.0;
    return verdict;
}

template <typename Change> ConnectionVerdict with(ConnectionVerdict verdict, Change change)
{
    change(verdict);
    return verdict;
}

struct VerdictCase {
    const char *name;
    ConnectionVerdict verdict;
    QString label;
    QString headline;
    QString body;
    QList<BodyValue> values;
    QString whatToDo;
};

std::vector<VerdictCase> verdictCases()
{
    return {
        { "not measured", ConnectionVerdict::notMeasured(), en.overviewStatusNotChecked(),
            en.overviewHeadlineFirstRun(), en.overviewBodyFirstRun(), {}, en.overviewWhatToDoAllClear() },
        { "all clear", allClear(), en.overviewStatusAllClear(), en.overviewHeadlineAllClear(),
            en.overviewBodyAllClear("15 ms", "30 ms"), { { "15 ms", std::nullopt }, { "30 ms", std::nullopt } },
            en.overviewWhatToDoAllClear() },
        { "all clear after a worse rise", with(allClear(), [](ConnectionVerdict &v) { v.previousGapMs = 140.5; }),
            en.overviewStatusAllClear(), en.overviewHeadlineAllClearImproved(),
            en.overviewBodyAllClearImproved("141 ms", "16 ms"),
            { { "141 ms", std::nullopt }, { "16 ms", LagwardenColors::good } }, en.overviewWhatToDoAllClear() },
        { "rise, widening on 3 days, on a slow line",
            with(needsAttention({ Cause::riseUnderLoad, Cause::slowUpload }),
                [](ConnectionVerdict &v) { v.wideningDays = 3; }),
            en.overviewStatusNeedsAttention(), en.overviewHeadlineRiseAndSlowBusy(),
            en.overviewBodyRiseUnderLoad("12 ms", "188 ms") + " " + en.overviewBodyWidening(3) + " "
                + en.overviewBodyAlsoSlow(),
            { { "12 ms", std::nullopt }, { "188 ms", orange } }, en.overviewWhatToDoRiseUnderLoad() },
        { "rise alone", needsAttention({ Cause::riseUnderLoad }), en.overviewStatusNeedsAttention(),
            en.overviewHeadlineRiseUnderLoadBusy(), en.overviewBodyRiseUnderLoad("12 ms", "188 ms"),
            { { "12 ms", std::nullopt }, { "188 ms", orange } }, en.overviewWhatToDoRiseUnderLoad() },
        { "packet loss",
            with(needsAttention({ Cause::packetLoss, Cause::highIdleLatency }),
                [](ConnectionVerdict &v) { v.packetLossPercent = 2.25; }),
            en.overviewStatusNeedsAttention(), en.overviewHeadlinePacketLoss(), en.overviewBodyPacketLoss("2.3%"),
            { { "2.3%", LagwardenColors::caution } }, en.overviewWhatToDoPacketLoss() },
        { "high idle latency",
            with(needsAttention({ Cause::highIdleLatency }), [](ConnectionVerdict &v) { v.idleLatencyMs = 72.5; }),
            en.overviewStatusNeedsAttention(), en.overviewHeadlineHighIdleLatency(),
            en.overviewBodyHighIdleLatency("73 ms"), { { "73 ms", orange } }, en.overviewWhatToDoHighIdleLatency() },
        { "slow download, still usable",
            with(needsAttention({ Cause::slowDownload }),
                [](ConnectionVerdict &v) {
                    v.downloadMbps = 30.0;
                    v.uploadMbps = 10.0;
                    v.usualDownloadMbps = 80.0;
                }),
            en.overviewStatusNeedsAttention(), en.overviewHeadlineSlowDownload(),
            en.overviewBodySlowDownload("30.0 Mbps", "80.0 Mbps"), { { "30.0 Mbps", orange } },
            en.overviewWhatToDoSlowDownload() },
        { "slow download below usable",
            with(needsAttention({ Cause::slowDownload, Cause::slowUpload }),
                [](ConnectionVerdict &v) {
                    v.downloadMbps = 8.25;
                    v.uploadMbps = 1.5;
                    v.usualDownloadMbps = 9.0;
                    v.belowUsable = true;
                }),
            en.overviewStatusNeedsAttention(), en.overviewHeadlineBelowUsable(),
            en.overviewBodyBelowUsable("8.3 Mbps", "1.5 Mbps"), { { "8.3 Mbps", orange }, { "1.5 Mbps", orange } },
            en.overviewWhatToDoSlowDownload() },
        { "slow upload",
            with(needsAttention({ Cause::slowUpload }),
                [](ConnectionVerdict &v) {
                    v.uploadMbps = 3.2;
                    v.belowUsable = true;
                }),
            en.overviewStatusNeedsAttention(), en.overviewHeadlineSlowUpload(), en.overviewBodySlowUpload("3.2 Mbps"),
            { { "3.2 Mbps", orange } }, en.overviewWhatToDoSlowUpload() },
    };
}

TEST(OverviewCopy, WordsEachVerdictByStatusAndFirstCause)
{
    for (const VerdictCase &c : verdictCases()) {
        SCOPED_TRACE(c.name);
        const OverviewCopy copy(en, c.verdict);
        EXPECT_EQ(copy.statusLabel(), c.label);
        EXPECT_EQ(copy.headline(), c.headline);
        EXPECT_EQ(copy.body(), c.body);
        EXPECT_EQ(copy.bodyValues(), c.values);
        EXPECT_EQ(copy.whatToDo(), c.whatToDo);
    }
}

// The headline names the upload only where the newest result rose most while uploading.
TEST(OverviewCopy, TheRiseHeadlineNamesThePhaseWhereItRose)
{
    const struct {
        std::optional<LoadedPhase> worst;
        bool slow;
        QString headline;
    } cases[] = {
        { LoadedPhase::up, false, en.overviewHeadlineRiseUnderLoad() },
        { LoadedPhase::up, true, en.overviewHeadlineRiseAndSlow() },
        { LoadedPhase::down, false, en.overviewHeadlineRiseUnderLoadBusy() },
        { LoadedPhase::both, false, en.overviewHeadlineRiseUnderLoadBusy() },
        { LoadedPhase::down, true, en.overviewHeadlineRiseAndSlowBusy() },
        { std::nullopt, false, en.overviewHeadlineRiseUnderLoadBusy() },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.headline.toStdString());
        const ConnectionVerdict verdict = c.slow ? needsAttention({ Cause::riseUnderLoad, Cause::slowUpload })
                                                 : needsAttention({ Cause::riseUnderLoad });
        EXPECT_EQ(OverviewCopy(en, verdict, c.worst).headline(), c.headline);
    }
}

TEST(OverviewCopy, EveryBodyValueIsFoundInTheBodyInOrder)
{
    for (const VerdictCase &c : verdictCases()) {
        SCOPED_TRACE(c.name);
        const OverviewCopy copy(en, c.verdict);
        QList<BodyValue> highlighted;
        for (const BodyRun &run : richBodyRuns(copy.body(), copy.bodyValues())) {
            if (run.highlighted)
                highlighted.append({ run.text, run.color });
        }
        EXPECT_EQ(highlighted, copy.bodyValues());
    }
}

TEST(OverviewCopy, StatusFactsOnlyOnceMeasured)
{
    EXPECT_TRUE(OverviewCopy(en, ConnectionVerdict::notMeasured()).statusFacts().isEmpty());
    EXPECT_EQ(OverviewCopy(en, allClear()).statusFacts(),
        (QStringList { en.overviewMetaConfidence(92), en.overviewMetaTestsBehind(11) }));
    EXPECT_EQ(OverviewCopy(en, needsAttention({ Cause::packetLoss })).statusFacts(),
        (QStringList { "80% confidence", "6 tests behind this" }));
}

TEST(OverviewCopy, GapSentenceByRiseAndWidening)
{
    struct Case {
        std::optional<double> rise;
        int wideningDays;
        QString expected;
    };
    const Case cases[] = {
        { std::nullopt, 0, en.overviewInterpNoHistory() },
        { std::nullopt, 4, en.overviewInterpNoHistory() }, // no figure beats widening
        { 60.01, 0, en.overviewInterpGapBad() }, // beyond grade B
        { 60.0, 0, en.overviewInterpGapFine() }, // the limit itself is still grade B
        { 59.99, 0, en.overviewInterpGapFine() },
        { 0.0, 0, en.overviewInterpGapFine() },
        { 5.0, 2, en.overviewInterpGapWidening(2) }, // widening whatever the rise
        { 300.0, 1, en.overviewInterpGapWidening(1) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rise.value_or(-1));
        SCOPED_TRACE(c.wideningDays);
        ConnectionVerdict verdict = needsAttention({ Cause::riseUnderLoad });
        verdict.wideningDays = c.wideningDays;
        EXPECT_EQ(OverviewCopy(en, verdict).gapSentence(c.rise), c.expected);
    }
}

TEST(OverviewCopy, IdleAndTrendSentences)
{
    const OverviewCopy copy(en, allClear());
    EXPECT_EQ(copy.idleSentence(std::nullopt), en.overviewInterpNoHistory());
    EXPECT_EQ(copy.idleSentence(50.0), en.overviewInterpIdleHigh());
    EXPECT_EQ(copy.idleSentence(49.9), en.overviewInterpIdleGood());

    const std::pair<TrendDirection, QString> trends[] = {
        { TrendDirection::improving, en.overviewInterpImproving() },
        { TrendDirection::worsening, en.overviewInterpWorsening() },
        { TrendDirection::steady, en.overviewInterpSteady() },
        { TrendDirection::unknown, en.overviewInterpNoHistory() },
    };
    for (const auto &[direction, expected] : trends) {
        SCOPED_TRACE(nameOf(direction).toStdString());
        MetricTrend trend;
        trend.values = { 10, 12, 11 };
        trend.recentMedian = 11;
        trend.direction = direction;
        EXPECT_EQ(copy.trendSentence(trend), expected);
    }
}

ConnectionTestResult resultWith(int daysAgo, double lossPercent, double jitterMs = 2.0)
{
    ConnectionTestResult result;
    result.timestamp = Instant::fromMilliseconds(1'767'225'600'000).addSeconds(-86'400LL * daysAgo);
    result.packetLossPercent = lossPercent;
    result.jitterMs = jitterMs;
    return result;
}

TEST(OverviewCopy, LossReadsTheWholeKeptHistory)
{
    const OverviewCopy copy(en, allClear());
    EXPECT_EQ(copy.lossSentence({}), en.overviewInterpNotMeasured());
    EXPECT_EQ(copy.lossSentence({ resultWith(2, 0.0), resultWith(1, 0.0) }), en.overviewInterpLossNone());
    // The one lossy result is three weeks old: it still counts.
    EXPECT_EQ(copy.lossSentence({ resultWith(21, 0.4), resultWith(3, 0.0), resultWith(2, 0.0), resultWith(1, 0.0) }),
        "1 of 4 tests dropped packets.");

    EXPECT_EQ(copy.lossAndJitterValue(std::nullopt), "—");
    EXPECT_EQ(copy.lossAndJitterValue(resultWith(0, 0.25, 3.5)), "0.3% · 4 ms");
    EXPECT_EQ(copy.lossAndJitterValue(resultWith(0, 0.0, 0.4)), "0.0% · 0.40 ms");
}

} // namespace
} // namespace lagwarden
