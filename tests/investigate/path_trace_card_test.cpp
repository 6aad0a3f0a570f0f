#include <cmath>
#include <deque>
#include <vector>

#include <QTest>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>

#include "l10n/app_locale.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localization_scope.h"
#include "path_run_builder.h"
#include "support/screen_test_kit.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/inline_row_action.h"
#include "ui/design_system/controls/progress_spinner.h"
#include "ui/design_system/panels/metric_column.h"
#include "ui/design_system/panels/surface_panel.h"
#include "ui/design_system/panels/what_to_do_callout.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/investigate/path_monitor_chart.h"
#include "ui/desktop/investigate/path_trace_card.h"

namespace lagwarden {
namespace {

using test::PathRunBuilder;

Instant at(qint64 seconds)
{
    return test::pathRunStart().addSeconds(seconds);
}

std::shared_ptr<const PathRun> shared(PathRun run)
{
    return std::make_shared<const PathRun>(std::move(run));
}

TextView *cell(QWidget *root, int row, const char *column)
{
    QWidget *box = test::findByKey(root, QStringLiteral("path-hop-") + QString::number(row));
    return box ? box->findChild<TextView *>(QString::fromLatin1(column)) : nullptr;
}

TEST(PathTraceCard, WritesElapsedTimesAndSizesTheChart)
{
    const AppLocalizations english = appStringsFor(AppLocale::fromName(QStringLiteral("en")), {});
    const std::pair<qint64, const char *> durations[] = {
        { 0, "0s" },
        { 7, "7s" },
        { 59, "59s" },
        { 60, "1m 00s" },
        { 65, "1m 05s" },
        { 3599, "59m 59s" },
        { 3600, "1h 00m" },
        { 3725, "1h 02m" },
        { 90061, "25h 01m" },
    };
    for (const auto &[seconds, text] : durations)
        EXPECT_EQ(pathDurationText(english, seconds), QString::fromUtf8(text)) << seconds;
    EXPECT_EQ(pathChartHeight(9), 312);
    EXPECT_EQ(pathChartHeight(3), 220);
}

// "Medi…" in the table's header at 760: a figure column keeps the room its header and its figures need, in
// English and in German, and the address column gives it up.
TEST(PathTraceCard, TheHopTablesHeadersAndFiguresAreWholeInANarrowTable)
{
    const PathRun run = PathRunBuilder()
                            .steadyHop(1, QStringLiteral("192.168.100.254"), 4, 18)
                            .steadyHop(2, QStringLiteral("203.0.113.250"), 212, 19)
                            .build();
    for (const char *name : { "en", "de", "ru" }) {
        SCOPED_TRACE(name);
        QWidget root;
        (new LocalizationScope(&root))->setLocale(AppLocale::fromName(QString::fromLatin1(name)));
        const AppLocalizations strings = appStrings(&root);
        auto *table = new HopTable(&root);
        table->setRun(&run, run.recentStats(), true, strings);
        // The table's width in a card of the narrowest window.
        test::showAt(&root, QSize(380, 200));
        table->setGeometry(0, 0, 380, table->heightForWidth(380));
        test::settle();
        root.grab();
        for (TextView *view : table->findChildren<TextView *>()) {
            // The address column is the one that gives way.
            if (!view->isVisibleTo(&root) || view->text().isEmpty() || view->objectName() == QLatin1String("address"))
                continue;
            EXPECT_EQ(view->shownText(), view->text()) << view->objectName().toStdString();
            EXPECT_LE(view->naturalWidth(), view->width() + 0.5) << view->text().toStdString();
        }
    }
}

TEST(PathTraceCard, TakesItsStateFromTheMonitorAndTheRun)
{
    const PathRun failed = PathRunBuilder().hop(0, QStringLiteral("192.0.2.9"), { 20 }).build();
    const PathRun waiting = PathRunBuilder().hop(1, QStringLiteral("192.0.2.1"), {}).build();
    const PathRun empty = PathRunBuilder().build();
    const PathRun probed = PathRunBuilder().hop(1, QStringLiteral("192.0.2.1"), { {} }).build();
    EXPECT_EQ(pathTraceCardState(&probed, true), ToolCardState::running);
    EXPECT_EQ(pathTraceCardState(nullptr, false), ToolCardState::empty);
    EXPECT_EQ(pathTraceCardState(&failed, false), ToolCardState::error);
    EXPECT_EQ(pathTraceCardState(&waiting, false), ToolCardState::lowSample);
    EXPECT_EQ(pathTraceCardState(&empty, false), ToolCardState::lowSample);
    EXPECT_EQ(pathTraceCardState(&probed, false), ToolCardState::result);
}

TEST(PathTraceCard, TheHopTableShowsLossMedianJitterAndWorst)
{
    PathRun run = PathRunBuilder()
                      .steadyHop(1, QStringLiteral("192.0.2.1"), 4, 18)
                      .samples({ {}, {} }, 18) // 20 sent, 18 answered: 10 %
                      .steadyHop(2, QStringLiteral("192.0.2.2"), 12, 19)
                      .samples({ {} }, 19) // 20 sent, 19 answered: 5 %
                      .hop(3, std::nullopt, { {}, {} })
                      .hop(4, QStringLiteral("192.0.2.9"), {})
                      .protocol(ProbeTransport::icmp, QStringLiteral("icmp"), { 20, 22, 24 })
                      .protocol(ProbeTransport::udp, QStringLiteral("53/udp"), { {}, {} })
                      .protocol(ProbeTransport::tcp, QStringLiteral("8443/tcp"), {})
                      .build();
    run.hops[1].samples[3].ms = 30; // a worst time and some jitter
    PathTraceCard card;
    card.setCardProps({ shared(run), false, false, false, at(60), std::nullopt, [] {}, [] {} });
    test::showAt(&card, QSize(1200, 900));

    ASSERT_NE(cell(&card, 0, "loss"), nullptr);
    EXPECT_EQ(cell(&card, 0, "ttl")->text(), "1");
    EXPECT_EQ(cell(&card, 0, "address")->text(), "192.0.2.1");
    EXPECT_EQ(cell(&card, 0, "loss")->text(), "10%");
    EXPECT_EQ(cell(&card, 0, "loss")->textStyle().color, QColor(0xFB923C));
    EXPECT_EQ(cell(&card, 0, "median")->text(), "4 ms");
    EXPECT_EQ(cell(&card, 0, "jitter")->text(), "0 ms");
    EXPECT_EQ(cell(&card, 1, "loss")->text(), "5%");
    EXPECT_EQ(cell(&card, 1, "loss")->textStyle().color, QColor(0xD8D6CF));
    EXPECT_EQ(cell(&card, 1, "worst")->text(), "30 ms");
    EXPECT_EQ(cell(&card, 2, "address")->text(), "Did not answer the trace");
    for (const char *column : { "loss", "median", "jitter", "worst" })
        EXPECT_EQ(cell(&card, 2, column)->text(), "—") << column;
    EXPECT_EQ(cell(&card, 3, "loss")->text(), "…");
    EXPECT_EQ(cell(&card, 3, "median")->text(), "—");
    EXPECT_EQ(card.hopTable()->rowCount(), 4);
    EXPECT_EQ(card.chart()->height(), 220);
    test::grabPng(&card, QStringLiteral("path-trace-card-table"));

    const auto transport = [&card](int index) {
        auto *column = test::findByKey<MetricColumn>(&card, QStringLiteral("investigate-path-transport-%1").arg(index));
        EXPECT_NE(column, nullptr);
        return column ? column->props() : MetricColumnProps {};
    };
    EXPECT_EQ(transport(0).label, "ICMP");
    EXPECT_EQ(transport(0).value, "22");
    EXPECT_EQ(transport(0).interpretation, "0% loss");
    EXPECT_EQ(transport(0).samples, std::vector<double>({ 20, 22, 24 }));
    EXPECT_EQ(transport(1).value, std::nullopt);
    EXPECT_EQ(transport(1).emptyInterpretation, "—");
    EXPECT_EQ(transport(1).color, QColor(0xFB923C));
    EXPECT_EQ(transport(2).value, std::nullopt);
    EXPECT_EQ(transport(2).interpretation, "…");
    EXPECT_EQ(transport(2).emptyInterpretation, std::nullopt);
    auto *transports = test::findByKey<SurfacePanel>(&card, QStringLiteral("investigate-path-transports"));
    ASSERT_NE(transports, nullptr);
    EXPECT_TRUE(transports->props().meta->startsWith("TCP times a connection handshake to port 8443."));

    // Fewer hops later: the rows go, the chart shrinks with them only down to its floor.
    run.hops.resize(1);
    run.protocols.clear();
    card.setCardProps({ shared(run), false, false, false, at(60), std::nullopt, [] {}, [] {} });
    test::settle();
    EXPECT_FALSE(test::findByKey(&card, QStringLiteral("path-hop-1"))->isVisibleTo(&card));
    EXPECT_TRUE(transports->props().meta->startsWith("TCP times a connection handshake to port 443."));
}

// The end-to-end row under the table speaks of the table's minutes, not of the hour the chart keeps: ten
// minutes of three routers and the target at 0.1 ms with the end-to-end ICMP series beside the target, then
// a queue from hop 3 on for the last two minutes, or a target (and so its end-to-end series) silent for the
// last 90 s. The ICMP figure and loss read as the target's row does.
TEST(PathTraceCard, TheEndToEndRowReadsTheSameMinutesAsTheTable)
{
    struct Case {
        const char *name;
        int from; // the fault's first round of 600
        std::optional<double> ms; // the target's time in the fault; none: silent
        std::optional<QString> value;
        const char *loss;
    };
    const Case cases[] = {
        { "a queue at hop 3 for the last two minutes", 480, 600.0, QStringLiteral("600"), "0% loss" },
        { "the target silent for the last 90 s", 510, std::nullopt, std::nullopt, "75% loss" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PathRunBuilder builder;
        for (int ttl = 1; ttl <= 4; ++ttl)
            builder.steadyHop(
                ttl, ttl == 4 ? QStringLiteral("192.0.2.9") : QStringLiteral("192.0.2.%1").arg(ttl), 0.1, 600);
        builder.protocol(ProbeTransport::icmp, QStringLiteral("icmp"), {});
        PathRun run = builder.build();
        for (int i = 0; i < 600; ++i) {
            const std::optional<double> ms = i >= c.from ? c.ms : std::optional<double>(0.1);
            if (i >= c.from) {
                run.hops[3].samples[size_t(i)].ms = ms;
                if (c.ms)
                    run.hops[2].samples[size_t(i)].ms = ms;
            }
            run.protocols[0].samples.push_back(HopSample { at(i), ms });
        }
        PathTraceCard card;
        card.setCardProps({ shared(run), false, false, false, at(600), std::nullopt, [] {}, [] {} });
        test::showAt(&card, QSize(1200, 900));
        auto *column = test::findByKey<MetricColumn>(&card, QStringLiteral("investigate-path-transport-0"));
        ASSERT_NE(column, nullptr);
        EXPECT_EQ(column->props().value, c.value);
        EXPECT_EQ(column->props().interpretation, QString::fromLatin1(c.loss));
        ASSERT_NE(cell(&card, 3, "median"), nullptr);
        EXPECT_EQ(cell(&card, 3, "median")->text(), c.value ? *c.value + QStringLiteral(" ms") : QStringLiteral("—"));
        EXPECT_EQ(cell(&card, 3, "loss")->text() + QStringLiteral(" loss"), QString::fromLatin1(c.loss));
    }
}

// An hour of 15 hops at 1 Hz as the monitor records it: each hop answers near twice its TTL with a little
// spread, loses every 37th probe, hop 3 never answers, and from hop 5 on latency is 40 ms higher. Inside
// the load window (30 to 40 minutes in) the hops from 5 up to `loadedUpTo` answer 50 ms slower.
PathRun recordedHour(bool loaded, int loadedUpTo)
{
    PathRunBuilder builder;
    for (int ttl = 1; ttl <= 15; ++ttl)
        builder.hop(ttl, ttl == 3 ? std::nullopt : std::optional<QString>(QStringLiteral("192.0.2.%1").arg(ttl)), {});
    if (loaded)
        builder.load(1800, 2399);
    PathRun run = builder.build();
    run.hops.back().hop.address = run.target;
    for (HopSeries &series : run.hops) {
        const int ttl = series.hop.ttl;
        for (int second = 0; second < 3600; ++second) {
            std::optional<double> ms = 2.0 * ttl + (second % 5) * 0.1 + (ttl >= 5 ? 40 : 0);
            if (loaded && ttl >= 5 && ttl <= loadedUpTo && second >= 1800 && second < 2400)
                *ms += 50;
            if (ttl == 3 || second % 37 == 0)
                ms.reset();
            series.samples.push_back(HopSample { test::pathRunStart().addSeconds(second), ms });
        }
    }
    return run;
}

TEST(PathTraceCard, TheTableAndTheFindingOfARecordedHourKeepTheirFigures)
{
    struct Case {
        const char *name;
        bool loaded;
        int loadedUpTo;
        std::optional<bool> propagates;
        std::optional<double> hopRiseMs;
        std::optional<double> destinationRiseMs;
    };
    const Case cases[] = {
        { "no load: the medians decide", false, 0, true, std::nullopt, std::nullopt },
        { "the rise under load reaches the target", true, 15, true, 50, 50 },
        { "the rise under load stops at hop 8", true, 8, false, 50, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const PathRun run = recordedHour(c.loaded, c.loadedUpTo);
        PathTraceCard card;
        card.setCardProps({ shared(run), true, false, false, at(3600), std::nullopt, [] {}, [] {} });
        test::showAt(&card, QSize(1200, 1400));

        const std::optional<PathFinding> &finding = card.finding();
        ASSERT_TRUE(finding);
        EXPECT_EQ(finding->riseTtl, 5);
        EXPECT_EQ(finding->propagates, c.propagates);
        ASSERT_EQ(finding->hopRiseMs.has_value(), c.hopRiseMs.has_value());
        ASSERT_EQ(finding->destinationRiseMs.has_value(), c.destinationRiseMs.has_value());
        if (c.hopRiseMs) {
            EXPECT_NEAR(*finding->hopRiseMs, *c.hopRiseMs, 1e-9);
            EXPECT_NEAR(*finding->destinationRiseMs, *c.destinationRiseMs, 1e-9);
        }

        // Every row shows its own hop over the window the verdict judges, whatever the finding used (the
        // load test twenty minutes before is in the finding, not in the table): its loss over the last two
        // minutes, its times over the last one.
        ASSERT_EQ(card.hopTable()->rowCount(), 15);
        for (int row = 0; row < 15; ++row) {
            SCOPED_TRACE(row);
            const std::deque<HopSample> &samples = run.hops[size_t(row)].samples;
            const HopStats window = HopStats::of(std::vector<HopSample>(samples.end() - 120, samples.end()));
            HopStats stats = HopStats::of(std::vector<HopSample>(samples.end() - 60, samples.end()));
            ASSERT_EQ(window.sent, 120);
            ASSERT_EQ(stats.sent, 60);
            stats.sent = window.sent;
            stats.answered = window.answered;
            ASSERT_NE(cell(&card, row, "median"), nullptr);
            if (row == 2) {
                for (const char *column : { "loss", "median", "jitter", "worst" })
                    EXPECT_EQ(cell(&card, row, column)->text(), "—") << column;
                continue;
            }
            EXPECT_EQ(cell(&card, row, "loss")->text(),
                formatMs(double(stats.sent - stats.answered) * 100 / stats.sent) + QStringLiteral("%"));
            // A figure under a millisecond (the jitter here) keeps its decimals.
            EXPECT_EQ(cell(&card, row, "median")->text(), formatLatencyMs(stats.median) + QStringLiteral(" ms"));
            EXPECT_EQ(cell(&card, row, "jitter")->text(), formatLatencyMs(stats.jitter) + QStringLiteral(" ms"));
            EXPECT_EQ(cell(&card, row, "worst")->text(), formatLatencyMs(stats.max) + QStringLiteral(" ms"));
        }
        EXPECT_EQ(cell(&card, 0, "median")->text(), "2 ms");
        EXPECT_EQ(cell(&card, 4, "median")->text(), "50 ms");
        EXPECT_EQ(cell(&card, 14, "worst")->text(), "70 ms");
        EXPECT_EQ(cell(&card, 14, "loss")->text(), "3%");
    }
}

TEST(PathTraceCard, TheVerdictWordsTheFindingAndOffersBoostOnlyForALocalRise)
{
    struct Case {
        const char *name;
        PathRun run;
        const char *label;
        const char *body;
        bool fixLink;
    };
    const QString target = QStringLiteral("192.0.2.9");
    const Case cases[] = {
        { "no finding",
            PathRunBuilder().steadyHop(1, QStringLiteral("192.0.2.1"), 4, 5).steadyHop(2, target, 9, 5).build(),
            "No hop stands out.", "Each hop answers about as fast as the one before it.", false },
        // Loss at a middle hop only: that router answers probes last.
        { "no finding",
            PathRunBuilder()
                .steadyHop(1, QStringLiteral("192.0.2.1"), 4, 5)
                .samples({ {}, {}, {} }, 5)
                .steadyHop(2, target, 9, 8)
                .build(),
            "No hop stands out.",
            "Loss at a middle hop that does not reach the final hop is that router deprioritizing ICMP replies, not "
            "packets lost on your path.",
            false },
        // Loss from hop 2 on to the target: loss on the path, not the router's replies.
        { "no finding",
            PathRunBuilder()
                .steadyHop(1, QStringLiteral("192.0.2.1"), 4, 8)
                .steadyHop(2, QStringLiteral("192.0.2.2"), 6, 2)
                .samples({ {}, {}, {}, {}, {}, {} }, 2)
                .steadyHop(3, target, 9, 2)
                .samples({ {}, {}, {}, {}, {}, {} }, 2)
                .build(),
            "No hop stands out.",
            "Probes were lost from hop 2 through to the last hop, 75% there: that is loss on your path, not a router "
            "deprioritizing its replies.",
            false },
        { "a rise at hop 1 of undetermined propagation",
            PathRunBuilder().steadyHop(1, QStringLiteral("192.0.2.1"), 40, 5).hop(2, target, { {} }).build(),
            "Latency first rises at hop 1.",
            "That is your own network: Wi-Fi, the router, or the link to it. Run a load test while tracing to see "
            "whether the target slows down with it.",
            true },
        { "a rise at hop 4 that stops there",
            PathRunBuilder()
                .steadyHop(1, QStringLiteral("192.0.2.1"), 3, 5)
                .steadyHop(2, QStringLiteral("192.0.2.2"), 5, 5)
                .steadyHop(3, QStringLiteral("192.0.2.3"), 6, 5)
                .steadyHop(4, QStringLiteral("192.0.2.4"), 90, 5)
                .steadyHop(5, target, 12, 5)
                .build(),
            "Hop 4 answers slowly, but the target does not.",
            "That router is slow to reply to probes, which does not delay traffic passing through it. Run a load "
            "test while tracing to see whether the target slows down with it.",
            false },
        { "a rise upstream that reaches the target",
            PathRunBuilder()
                .steadyHop(1, QStringLiteral("192.0.2.1"), 3, 5)
                .steadyHop(2, QStringLiteral("192.0.2.2"), 50, 5)
                .steadyHop(3, target, 52, 5)
                .build(),
            "Latency first rises at hop 2.",
            "That is beyond your router: the ISP or the path to the target. The delay carries through to the target, "
            "so your traffic feels it. Run a load test while tracing to see whether the target slows down with it.",
            false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PathTraceCard card;
        card.setCardProps({ shared(c.run), false, false, false, at(60), std::nullopt, [] {}, [] {} });
        test::showAt(&card, QSize(1200, 900));
        auto *verdict = card.findChild<WhatToDoCallout *>();
        ASSERT_NE(verdict, nullptr);
        const auto texts = verdict->findChildren<TextView *>();
        QStringList shown;
        for (const TextView *text : texts)
            shown.append(text->text());
        // The callout writes its label in capitals.
        EXPECT_TRUE(shown.contains(QString::fromUtf8(c.label).toUpper())) << shown.join("|").toStdString();
        EXPECT_TRUE(shown.contains(QString::fromUtf8(c.body))) << shown.join("|").toStdString();
        EXPECT_EQ(verdict->objectName().isEmpty(), std::string(c.name) == "no finding");
        EXPECT_EQ(card.fixLinkButton()->isVisibleTo(&card), c.fixLink);
    }
}

TEST(PathTraceCard, TheMetaLineNamesTheMethodTheRouteChangesAndTheLastReport)
{
    PathRun run = PathRunBuilder().steadyHop(1, QStringLiteral("192.0.2.1"), 4, 3).build();
    const Instant reported = at(3);
    const QString clock = formatClock(reported.toDateTimeLocal());
    struct Case {
        const char *name;
        QString method;
        int routeChanges;
        std::optional<Instant> reportedAt;
        QString meta;
    };
    const Case cases[] = {
        { "fallback, nothing reported", PathRun::fallbackMethod, 0, std::nullopt,
            QStringLiteral("Route from a traceroute; each router pinged directly") },
        { "native, route changes", QStringLiteral("raw-socket"), 2, std::nullopt,
            QStringLiteral("Per-hop timing from TTL-limited probes · 2 route changes") },
        { "reported to the account", PathRun::fallbackMethod, 0, reported,
            QStringLiteral("Route from a traceroute; each router pinged directly · Reported to your account ")
                + clock },
        { "all three", QStringLiteral("raw-socket"), 1, reported,
            QStringLiteral("Per-hop timing from TTL-limited probes · 1 route change · Reported to your account ")
                + clock },
    };
    PathTraceCard card;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        run.probeMethod = c.method;
        run.routeChanges = c.routeChanges;
        card.setCardProps({ shared(run), false, false, false, at(5), c.reportedAt, [] {}, [] {} });
        auto *meta = test::findByKey<TextView>(&card, QStringLiteral("investigate-path-meta"));
        ASSERT_NE(meta, nullptr);
        EXPECT_EQ(meta->text(), c.meta);
    }
}

TEST(PathTraceCard, WhileMonitoringTheLiveTableAndChartStayUnderTheRunningLine)
{
    const PathRun run = PathRunBuilder().steadyHop(1, QStringLiteral("192.0.2.1"), 40, 65).build();
    PathTraceCard card;
    card.setCardProps({ shared(run), true, false, false, at(65), std::nullopt, [] {}, [] {} });
    test::showAt(&card, QSize(1200, 900));
    EXPECT_EQ(card.state(), ToolCardState::running);
    EXPECT_EQ(card.runningView()->text(), "Monitoring 192.0.2.9 for 1m 05s");
    EXPECT_TRUE(card.chart()->isVisibleTo(&card));
    EXPECT_TRUE(card.hopTable()->isVisibleTo(&card));
    EXPECT_FALSE(card.fixLinkButton()->isVisibleTo(&card)); // only in the result state
    test::grabPng(&card, QStringLiteral("path-trace-card-running"));

    card.setCardProps({ shared(run), true, true, false, at(66), std::nullopt, [] {}, [] {} });
    EXPECT_EQ(card.runningView()->text(), "Tracing the route…");

    // Stopped: the same views, now as the result.
    card.setCardProps({ shared(run), false, false, false, at(70), std::nullopt, [] {}, [] {} });
    test::settle();
    EXPECT_EQ(card.state(), ToolCardState::result);
    EXPECT_TRUE(card.chart()->isVisibleTo(&card));
    EXPECT_TRUE(card.fixLinkButton()->isVisibleTo(&card));

    card.setCardProps({ nullptr, false, false, false, at(70), std::nullopt, [] {}, [] {} });
    test::settle();
    EXPECT_EQ(card.state(), ToolCardState::empty);
    EXPECT_FALSE(card.chart()->isVisibleTo(&card));
}

// Counts the paint events of the widgets inside `root`, but for those of `exempt` and their ancestors: a view
// that must draw anew at every refresh (the chart's window moves with the clock) or on its own (a spinner
// turns) repaints its parents where it stands.
class PaintCounter final : public QObject {
public:
    PaintCounter(QWidget *root, QList<QWidget *> exempt)
        : _root(root)
        , _exempt(std::move(exempt))
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~PaintCounter() override { QCoreApplication::instance()->removeEventFilter(this); }
    QStringList painted;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        auto *widget = static_cast<QWidget *>(watched);
        if (widget != _root && !_root->isAncestorOf(widget))
            return false;
        for (QWidget *exempt : _exempt)
            if (widget == exempt || widget->isAncestorOf(exempt))
                return false;
        painted.append(widget->objectName());
        return false;
    }

private:
    QWidget *_root;
    QList<QWidget *> _exempt;
};

TEST(PathTraceCard, ARefreshRepaintsOnlyWhatChanged)
{
    PathRun run = PathRunBuilder()
                      .steadyHop(1, QStringLiteral("192.0.2.1"), 4, 30)
                      .steadyHop(2, QStringLiteral("192.0.2.2"), 12, 30)
                      .protocol(ProbeTransport::icmp, QStringLiteral("icmp"), { 20, 22, 24 })
                      .build();
    const auto live = std::make_shared<PathRun>(run);
    PathTraceCard card;
    card.setCardProps({ live, true, false, false, at(30), std::nullopt, [] {}, [] {} });
    test::showAt(&card, QSize(1200, 900));
    ASSERT_EQ(card.state(), ToolCardState::running);
    auto *spinner = card.findChild<ProgressSpinner *>();
    ASSERT_NE(spinner, nullptr);

    // The controller notifies without anything new (the clock held, no round ended): nothing repaints, and
    // the chart draws nothing anew.
    const int chartPaints = card.chart()->plotPaints();
    {
        PaintCounter counter(&card, { spinner });
        card.setCardProps({ live, true, false, false, at(30), std::nullopt, [] {}, [] {} });
        test::settle();
        EXPECT_EQ(counter.painted, QStringList()) << counter.painted.join(' ').toStdString();
        EXPECT_EQ(card.chart()->plotPaints(), chartPaints);
    }
    // A round ends, changing only the second hop's worst time: that cell repaints, and nothing else but the
    // chart, once.
    {
        live->hops[1].samples.push_back(HopSample { at(30), 40 });
        ++live->revision.count; // as the monitor counts each round it announces
        PaintCounter counter(&card, { card.chart(), spinner });
        card.setCardProps({ live, true, false, false, at(30), std::nullopt, [] {}, [] {} });
        test::settle();
        EXPECT_EQ(cell(&card, 1, "worst")->text(), "40 ms");
        EXPECT_TRUE(counter.painted.contains("worst"));
        EXPECT_FALSE(counter.painted.contains("address"));
        EXPECT_FALSE(counter.painted.contains("ttl"));
        EXPECT_FALSE(counter.painted.contains("sparkline"));
        EXPECT_EQ(card.chart()->plotPaints(), chartPaints + 1);
    }
}

// A card kept through a sequence of runs, refreshed one after the other as the monitor's rounds come, is
// to the pixel and to the cell the card built anew for each of them: figures that change without changing
// a column's width, a column widened by a longer figure and narrowed again, hops added, relabelled and
// removed, a silent hop, loss coloured, the compact table, other languages and narrower cards. What the
// kept card's window shows (only what changed repainted) is compared as well as a whole paint of it.
TEST(PathTraceCard, AKeptTableIsTheTableBuiltAnew)
{
    struct Hop {
        int ttl;
        std::optional<QString> address; // none: silent
        double ms; // each answer's time
        double worst; // the newest answer's
        int lost = 0; // of the 30 probes, the first ones
    };
    struct Step {
        const char *name;
        std::vector<Hop> hops;
        bool compact = false;
        const char *locale = "en";
        int width = 1200;
    };
    const QString a = QStringLiteral("192.168.1.1"), b = QStringLiteral("203.0.113.5"),
                  c = QStringLiteral("198.51.100.7"), d = QStringLiteral("198.51.100.20"),
                  v6 = QStringLiteral("2001:db8:85a3::8a2e:370:7334");
    const std::vector<Hop> three = { { 1, a, 4, 6 }, { 2, b, 12, 15 }, { 3, c, 20, 25 } };
    const std::vector<Hop> moved = { { 1, a, 5, 7 }, { 2, b, 13, 16 }, { 3, c, 21, 26 } };
    const std::vector<Hop> five
        = { { 1, a, 5, 7 }, { 2, b, 13, 16 }, { 3, std::nullopt, 0, 0, 30 }, { 4, d, 30, 31 }, { 5, c, 31, 32 } };
    std::vector<Hop> fiveWide = five;
    fiveWide[3].ms = 3000;
    fiveWide[3].worst = 3100;
    std::vector<Hop> fiveWideMoved = fiveWide;
    for (Hop &hop : fiveWideMoved)
        hop.ms += 1;
    const std::vector<Hop> four = { { 1, a, 2.5, 3 }, { 2, b, 9, 9.5 }, { 4, d, 0.4, 0.9 }, { 5, c, 44, 48 } };
    const Step steps[] = {
        { "three hops", three },
        { "every figure changes, no column's width", moved },
        { "a worst time gains a digit", { { 1, a, 5, 7 }, { 2, b, 13, 16 }, { 3, c, 21, 260 } } },
        { "a median and its worst gain a digit, the other worst loses it",
            { { 1, a, 5, 7 }, { 2, b, 112, 116 }, { 3, c, 21, 26 } } },
        { "all narrow again", moved },
        { "hops added, one silent", five },
        { "hops relabelled, the silent one answers",
            { { 1, a, 5, 7 }, { 2, b, 13, 16 }, { 3, c, 8, 9 }, { 4, v6, 30, 31 }, { 5, c, 31, 32 } } },
        { "loss over a tenth at the first hop",
            { { 1, a, 5, 7, 5 }, { 2, b, 13, 16 }, { 3, c, 8, 9 }, { 4, v6, 30, 31 }, { 5, c, 31, 32 } } },
        { "hops removed", { { 1, a, 5, 7, 5 }, { 2, b, 13, 16 } } },
        { "compact", { { 1, a, 5, 7, 5 }, { 2, b, 13, 16 } }, true },
        { "German", five, true, "de" },
        { "German, a narrower card", five, false, "de", 760 },
        { "German, a narrower card, a median gains two digits", fiveWide, false, "de", 760 },
        { "Russian, the narrowest card", five, false, "ru", 380 },
        { "Russian, the narrowest card, a median gains two digits", fiveWide, false, "ru", 380 },
        { "Russian, the narrowest card, its figures change, no column's width", fiveWideMoved, false, "ru", 380 },
        { "Russian, the narrowest card, the median narrows again", five, false, "ru", 380 },
        { "Russian, the narrowest card, figures change", four, false, "ru", 380 },
        { "English, wide again", four },
        { "nothing changed", four },
        { "back to the first three", three },
    };
    const auto runOf = [](const std::vector<Hop> &hops) {
        PathRun run = PathRunBuilder().protocol(ProbeTransport::icmp, QStringLiteral("icmp"), { 20, 22, 24 }).build();
        for (const Hop &hop : hops) {
            HopSeries series { PathHop { hop.ttl, hop.address }, {}, {} };
            for (int i = 0; i < 30; ++i) {
                const bool answered = hop.address && i >= hop.lost;
                series.samples.push_back(
                    HopSample { at(i), answered ? std::optional<double>(i == 29 ? hop.worst : hop.ms) : std::nullopt });
            }
            run.hops.push_back(std::move(series));
        }
        return shared(std::move(run));
    };
    const auto propsOf = [&](const Step &step, int index) {
        return PathTraceCardProps { runOf(step.hops), false, false, step.compact, at(30 + index), std::nullopt, [] {},
            [] {} };
    };

    QWidget keptRoot;
    auto *keptScope = new LocalizationScope(&keptRoot);
    auto *kept = new PathTraceCard(&keptRoot);
    for (int index = 0; index < int(std::size(steps)); ++index) {
        const Step &step = steps[index];
        SCOPED_TRACE(step.name);
        const QSize size(step.width, 1400);
        keptScope->setLocale(AppLocale::fromName(QString::fromLatin1(step.locale)));
        kept->setCardProps(propsOf(step, index));
        if (index == 0)
            test::showAt(&keptRoot, size);
        keptRoot.resize(size);
        test::settle(); // the card's height follows once its views have asked for their new sizes
        kept->setGeometry(0, 0, step.width, kept->heightForWidth(step.width));
        test::settle();

        QWidget freshRoot;
        (new LocalizationScope(&freshRoot))->setLocale(AppLocale::fromName(QString::fromLatin1(step.locale)));
        auto *fresh = new PathTraceCard(&freshRoot);
        fresh->setCardProps(propsOf(step, index));
        test::showAt(&freshRoot, size);
        fresh->setGeometry(0, 0, step.width, fresh->heightForWidth(step.width));
        // Neither window's button shows focus.
        for (QWidget *root : { &keptRoot, &freshRoot }) {
            root->setFocusPolicy(Qt::StrongFocus);
            root->setFocus();
        }
        test::settle();

        EXPECT_EQ(kept->hopTable()->neededWidth(), fresh->hopTable()->neededWidth());
        EXPECT_EQ(kept->hopTable()->heightForWidth(step.width), fresh->hopTable()->heightForWidth(step.width));
        EXPECT_EQ(kept->geometry(), fresh->geometry());
        const QStringList keptGeometry = test::shownGeometry(kept);
        const QStringList freshGeometry = test::shownGeometry(fresh);
        EXPECT_EQ(keptGeometry, freshGeometry) << keptGeometry.join('\n').toStdString() << "\n----\n"
                                               << freshGeometry.join('\n').toStdString();

        const QImage whole = fresh->grab().toImage();
        const QImage keptWhole = kept->grab().toImage();
        ASSERT_EQ(keptWhole.size(), whole.size());
        EXPECT_EQ(test::imageDifference(keptWhole, whole).largest, 0);
        const QImage keptScreen = test::windowPixels(&keptRoot);
        const QImage freshScreen = test::windowPixels(&freshRoot);
        ASSERT_FALSE(keptScreen.isNull());
        ASSERT_EQ(keptScreen.size(), freshScreen.size());
        const test::ImageDifference shown = test::imageDifference(keptScreen, freshScreen);
        EXPECT_EQ(shown.largest, 0);
        EXPECT_GT(shown.inked, 0);
    }
}

TEST(PathTraceCard, EarlierRunsListTheFiveNewest)
{
    std::vector<std::shared_ptr<const PathRun>> runs;
    for (int i = 0; i < 7; ++i) {
        PathRun run = PathRunBuilder(QStringLiteral("192.0.2.%1").arg(i))
                          .steadyHop(1, QStringLiteral("192.0.2.1"), 40, 3)
                          .steadyHop(2, QStringLiteral("192.0.2.2"), 44, 3)
                          .build();
        if (i != 6)
            run.endedAt = run.startedAt.addSeconds(65 + i);
        runs.push_back(shared(run));
    }
    PathHistoryPanel panel;
    panel.setRuns(runs, appStrings(&panel));
    test::showAt(&panel, QSize(900, 600));
    QStringList targets;
    for (int i = 0; i < 6; ++i) {
        auto *row = test::findByKey<InlineRowAction>(&panel, QStringLiteral("investigate-history-%1").arg(i));
        if (row && row->isVisibleTo(&panel))
            targets.append(row->labelView()->text());
    }
    EXPECT_EQ(targets, QStringList({ "192.0.2.6", "192.0.2.5", "192.0.2.4", "192.0.2.3", "192.0.2.2" }));
    auto *newest = test::findByKey<InlineRowAction>(&panel, QStringLiteral("investigate-history-0"));
    EXPECT_EQ(newest->subtitleView()->text(), "0s · 2 hops · Latency first rises at hop 1.");
    auto *older = test::findByKey<InlineRowAction>(&panel, QStringLiteral("investigate-history-1"));
    EXPECT_EQ(older->subtitleView()->text(), "1m 10s · 2 hops · Latency first rises at hop 1.");
    // The rows open nothing, and nothing about them says they would: no chevron, no focus, no hover, no box.
    EXPECT_FALSE(newest->isEnabled());
    EXPECT_EQ(newest->shownTrailingIcon(), std::nullopt);
    EXPECT_EQ(newest->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(newest->cursor().shape(), Qt::ArrowCursor);
    const QImage row = newest->grab().toImage();
    // The left edge, where an action's border runs, is the background of the row's top padding.
    EXPECT_EQ(row.pixelColor(0, row.height() / 2), row.pixelColor(row.width() / 2, 2));
    QTest::mouseMove(newest, newest->rect().center());
    test::settle();
    EXPECT_EQ(newest->grab().toImage(), row);
}

// Each verdict in the words the card gives it, in German: a rise that goes on with when it began, one that
// ended with when, a load test's, a silent target's, and no verdict at all while the route is traced.
TEST(PathTraceCard, TheVerdictSaysWhenARiseBeganAndEndedInGerman)
{
    QWidget root;
    (new LocalizationScope(&root))->setLocale(AppLocale::fromName(QStringLiteral("de")));
    auto *card = new PathTraceCard(&root);
    const AppLocalizations de = appStrings(&root);
    const auto clock = [](qint64 seconds) { return formatClock(at(seconds).toDateTimeLocal()); };
    const QString silent = QStringLiteral("10.91.3.2");
    // Three routers and the target at 0.1 ms; hops 3 and 4 at 230 ms over [from, to).
    const auto fault = [](int seconds, int from, int to) {
        PathRunBuilder builder;
        for (int ttl = 1; ttl <= 4; ++ttl)
            builder.steadyHop(
                ttl, ttl == 4 ? QStringLiteral("192.0.2.9") : QStringLiteral("192.0.2.%1").arg(ttl), 0.1, seconds);
        PathRun run = builder.build();
        for (size_t hop : { 2u, 3u })
            for (int i = from; i < to; ++i)
                run.hops[hop].samples[size_t(i)].ms = 230;
        return run;
    };
    PathRun loaded = fault(900, 300, 330);
    for (size_t hop : { 0u, 1u })
        for (int i = 300; i < 330; ++i)
            loaded.hops[hop].samples[size_t(i)].ms = 230;
    loaded.annotations.push_back({ at(300), QStringLiteral("load"), at(329) });
    PathRun stopped = fault(600, 0, 0);
    for (int i = 540; i < 600; ++i)
        stopped.hops[3].samples[size_t(i)].ms.reset();
    PathRunBuilder beyond(silent);
    beyond.steadyHop(1, QStringLiteral("192.0.2.1"), 0.2, 5);
    for (int ttl = 2; ttl <= 4; ++ttl)
        beyond.hop(ttl, std::nullopt, { {}, {}, {}, {}, {} });
    beyond.protocol(ProbeTransport::icmp, QStringLiteral("icmp"), { {}, {} });
    struct Case {
        const char *name;
        PathRun run;
        qint64 now;
        QString label;
        QString body;
        // Hop 3's median in the table: as slow as the rise, or as quick as hop 1 (none: not checked).
        std::optional<bool> hop3Slow = std::nullopt;
    };
    const Case cases[] = {
        { "a rise that goes on", fault(600, 480, 600), 600, de.deskPathRoseAt(3, clock(480)),
            de.deskPathRiseUpstream() + " " + de.deskPathReachesTarget(), true },
        { "a rise that ended", fault(1020, 480, 780), 1020, de.deskPathRoseBetween(3, clock(480), clock(779)),
            de.deskPathRiseUpstream() + " " + de.deskPathReachedTarget(), false },
        // At the edges of a fault the table agrees with the headline above it.
        { "a rise that began 40 s ago", fault(600, 560, 600), 600, de.deskPathRoseAt(3, clock(560)),
            de.deskPathRiseUpstream() + " " + de.deskPathReachesTarget(), true },
        { "a rise that ended 40 s ago", fault(600, 260, 560), 600, de.deskPathRoseBetween(3, clock(260), clock(559)),
            de.deskPathRiseUpstream() + " " + de.deskPathReachedTarget(), false },
        { "a load test's rise", loaded, 900, de.deskPathRiseUnderLoad(1),
            de.deskPathRiseLocal() + " " + de.deskPathLoadCompare(1, "230", "230") + " " + de.deskPathReachesTarget() },
        { "a silent target", beyond.build(), 5, de.deskPathTargetSilent(silent, 1), de.deskPathTargetSilentBody() },
        { "a target that stopped answering", stopped, 600, de.deskPathTargetStopped("192.0.2.9", clock(539)),
            de.deskPathLossOnPath(4, 50) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        card->setCardProps({ shared(c.run), false, false, false, at(c.now), std::nullopt, [] {}, [] {} });
        test::showAt(&root, QSize(1200, 900));
        auto *verdict = card->findChild<WhatToDoCallout *>();
        ASSERT_NE(verdict, nullptr);
        ASSERT_TRUE(verdict->isVisibleTo(&root));
        QStringList shown;
        for (const TextView *text : verdict->findChildren<TextView *>())
            shown.append(text->text());
        EXPECT_TRUE(shown.contains(c.label.toUpper())) << shown.join("|").toStdString();
        EXPECT_TRUE(shown.contains(c.body)) << shown.join("|").toStdString();
        if (c.hop3Slow) {
            const QString hop3 = cell(card, 2, "median")->text();
            if (*c.hop3Slow) {
                EXPECT_TRUE(hop3.startsWith("230")) << hop3.toStdString();
            } else {
                EXPECT_EQ(hop3, cell(card, 0, "median")->text());
            }
        }
    }
    test::grabPng(&root, QStringLiteral("path-trace-card-silent-de"));

    // While the route is traced: how far it has come, and no verdict.
    PathTraceCardProps tracing { shared(PathRunBuilder(silent).build()), true, true, false, at(5), std::nullopt, {},
        [] {} };
    tracing.sweptTtls = 7;
    tracing.sweepMaxTtl = 30;
    card->setCardProps(tracing);
    test::settle();
    EXPECT_FALSE(card->findChild<WhatToDoCallout *>()->isVisibleTo(&root));
    EXPECT_EQ(card->runningView()->text(), de.deskPathTracingHops(7, 30));
}

} // namespace
} // namespace lagwarden
