#include "ui/desktop/home/overview_copy.h"

#include <algorithm>

#include "models/home/significant_rise.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/desktop/display_format.h"

namespace lagwarden {

OverviewCopy::OverviewCopy(AppLocalizations strings, ConnectionVerdict verdict, std::optional<LoadedPhase> worstPhase)
    : _strings(std::move(strings))
    , _verdict(std::move(verdict))
    , _worstPhase(worstPhase)
{
}

QString OverviewCopy::_idle() const
{
    return formatLatencyMsWithUnit(_verdict.idleLatencyMs, _strings);
}

QString OverviewCopy::_loaded() const
{
    return formatLatencyMsWithUnit(_verdict.loadedLatencyMs, _strings);
}

QString OverviewCopy::statusLabel() const
{
    switch (_verdict.status) {
    case VerdictStatus::needsAttention:
        return _strings.overviewStatusNeedsAttention();
    case VerdictStatus::allClear:
        return _strings.overviewStatusAllClear();
    case VerdictStatus::notMeasured:
        break;
    }
    return _strings.overviewStatusNotChecked();
}

QStringList OverviewCopy::statusFacts() const
{
    if (_verdict.status == VerdictStatus::notMeasured)
        return {};
    return { _strings.overviewMetaConfidence(_verdict.confidence),
        _strings.overviewMetaTestsBehind(_verdict.testCount) };
}

QString OverviewCopy::headline() const
{
    switch (_verdict.status) {
    case VerdictStatus::notMeasured:
        return _strings.overviewHeadlineFirstRun();
    case VerdictStatus::allClear:
        return _verdict.previousGapMs ? _strings.overviewHeadlineAllClearImproved()
                                      : _strings.overviewHeadlineAllClear();
    case VerdictStatus::needsAttention:
        break;
    }
    // A needs-attention verdict always has a cause; the rise is the first one the verdict tests for.
    switch (_verdict.cause().value_or(VerdictCause::riseUnderLoad)) {
    case VerdictCause::riseUnderLoad: {
        // "Whenever something uploads" only where the upload is where it rose most: a rise while
        // downloading, or under both loads at once, is the busy line's.
        const bool upload = _worstPhase == LoadedPhase::up;
        if (_verdict.isSlow())
            return upload ? _strings.overviewHeadlineRiseAndSlow() : _strings.overviewHeadlineRiseAndSlowBusy();
        return upload ? _strings.overviewHeadlineRiseUnderLoad() : _strings.overviewHeadlineRiseUnderLoadBusy();
    }
    case VerdictCause::packetLoss:
        return _strings.overviewHeadlinePacketLoss();
    case VerdictCause::highIdleLatency:
        return _strings.overviewHeadlineHighIdleLatency();
    case VerdictCause::slowDownload:
        return _verdict.belowUsable ? _strings.overviewHeadlineBelowUsable() : _strings.overviewHeadlineSlowDownload();
    case VerdictCause::slowUpload:
        return _strings.overviewHeadlineSlowUpload();
    }
    return {};
}

QString OverviewCopy::body() const
{
    switch (_verdict.status) {
    case VerdictStatus::notMeasured:
        return _strings.overviewBodyFirstRun();
    case VerdictStatus::allClear:
        if (_verdict.previousGapMs)
            return _strings.overviewBodyAllClearImproved(
                formatMsWithUnit(_verdict.previousGapMs, _strings), formatMsWithUnit(_verdict.gapMs, _strings));
        return _strings.overviewBodyAllClear(_idle(), _loaded());
    case VerdictStatus::needsAttention:
        break;
    }
    switch (_verdict.cause().value_or(VerdictCause::riseUnderLoad)) {
    case VerdictCause::riseUnderLoad: {
        QStringList sentences { _strings.overviewBodyRiseUnderLoad(_idle(), _loaded()) };
        if (_verdict.wideningDays > 0)
            sentences.append(_strings.overviewBodyWidening(_verdict.wideningDays));
        if (_verdict.isSlow())
            sentences.append(_strings.overviewBodyAlsoSlow());
        return sentences.join(QLatin1Char(' '));
    }
    case VerdictCause::packetLoss:
        return _strings.overviewBodyPacketLoss(formatPercent(_verdict.packetLossPercent));
    case VerdictCause::highIdleLatency:
        return _strings.overviewBodyHighIdleLatency(_idle());
    case VerdictCause::slowDownload:
        if (_verdict.belowUsable)
            return _strings.overviewBodyBelowUsable(
                formatMbpsWithUnit(_verdict.downloadMbps, _strings), formatMbpsWithUnit(_verdict.uploadMbps, _strings));
        return _strings.overviewBodySlowDownload(formatMbpsWithUnit(_verdict.downloadMbps, _strings),
            formatMbpsWithUnit(_verdict.usualDownloadMbps, _strings));
    case VerdictCause::slowUpload:
        return _strings.overviewBodySlowUpload(formatMbpsWithUnit(_verdict.uploadMbps, _strings));
    }
    return {};
}

QList<BodyValue> OverviewCopy::bodyValues() const
{
    switch (_verdict.status) {
    case VerdictStatus::notMeasured:
        return {};
    case VerdictStatus::allClear:
        if (_verdict.previousGapMs)
            return { { formatMsWithUnit(_verdict.previousGapMs, _strings), std::nullopt },
                { formatMsWithUnit(_verdict.gapMs, _strings), LagwardenColors::good } };
        return { { _idle(), std::nullopt }, { _loaded(), std::nullopt } };
    case VerdictStatus::needsAttention:
        break;
    }
    switch (_verdict.cause().value_or(VerdictCause::riseUnderLoad)) {
    case VerdictCause::riseUnderLoad:
        return { { _idle(), std::nullopt }, { _loaded(), LagwardenColors::attention } };
    case VerdictCause::packetLoss:
        return { { formatPercent(_verdict.packetLossPercent), LagwardenColors::caution } };
    case VerdictCause::highIdleLatency:
        return { { _idle(), LagwardenColors::attention } };
    case VerdictCause::slowDownload: {
        // The usual download beside it is context, not the fault: it stays plain.
        QList<BodyValue> values { { formatMbpsWithUnit(_verdict.downloadMbps, _strings), LagwardenColors::attention } };
        if (_verdict.belowUsable)
            values.append({ formatMbpsWithUnit(_verdict.uploadMbps, _strings), LagwardenColors::attention });
        return values;
    }
    case VerdictCause::slowUpload:
        return { { formatMbpsWithUnit(_verdict.uploadMbps, _strings), LagwardenColors::attention } };
    }
    return {};
}

QString OverviewCopy::whatToDo() const
{
    if (_verdict.status != VerdictStatus::needsAttention || !_verdict.cause())
        return _strings.overviewWhatToDoAllClear();
    switch (*_verdict.cause()) {
    case VerdictCause::riseUnderLoad:
        return _strings.overviewWhatToDoRiseUnderLoad();
    case VerdictCause::packetLoss:
        return _strings.overviewWhatToDoPacketLoss();
    case VerdictCause::highIdleLatency:
        return _strings.overviewWhatToDoHighIdleLatency();
    case VerdictCause::slowDownload:
        return _strings.overviewWhatToDoSlowDownload();
    case VerdictCause::slowUpload:
        return _strings.overviewWhatToDoSlowUpload();
    }
    return _strings.overviewWhatToDoAllClear();
}

QString OverviewCopy::lossAndJitterValue(const std::optional<ConnectionTestResult> &newest) const
{
    if (!newest)
        return formatMs(std::nullopt);
    // The column has no unit of its own: the jitter carries its own, or "1" would stand for a loss.
    return formatPercent(newest->packetLossPercent) + QStringLiteral(" · ")
        + formatLatencyMsWithUnit(newest->jitterMs, _strings);
}

QString OverviewCopy::lossSentence(const QList<ConnectionTestResult> &history) const
{
    if (history.isEmpty())
        return _strings.overviewInterpNotMeasured();
    const auto lossy = std::count_if(history.begin(), history.end(),
        [](const ConnectionTestResult &result) { return result.packetLossPercent > 0; });
    if (lossy == 0)
        return _strings.overviewInterpLossNone();
    return _strings.overviewInterpLossSome(lossy, history.size());
}

QString OverviewCopy::gapSentence(std::optional<double> riseMs) const
{
    if (!riseMs)
        return _strings.overviewInterpNoHistory();
    if (_verdict.wideningDays > 0)
        return _strings.overviewInterpGapWidening(_verdict.wideningDays);
    return isSignificantRise(*riseMs) ? _strings.overviewInterpGapBad() : _strings.overviewInterpGapFine();
}

QString OverviewCopy::idleSentence(std::optional<double> idleMs) const
{
    if (!idleMs)
        return _strings.overviewInterpNoHistory();
    // At the limit already "high", while the verdict's own cause wants more than the limit.
    return *idleMs >= VerdictThresholds::idleLatencyMs ? _strings.overviewInterpIdleHigh()
                                                       : _strings.overviewInterpIdleGood();
}

QString OverviewCopy::trendSentence(const MetricTrend &trend) const
{
    switch (trend.direction) {
    case TrendDirection::improving:
        return _strings.overviewInterpImproving();
    case TrendDirection::worsening:
        return _strings.overviewInterpWorsening();
    case TrendDirection::steady:
        return _strings.overviewInterpSteady();
    case TrendDirection::unknown:
        break;
    }
    return _strings.overviewInterpNoHistory();
}

} // namespace lagwarden
