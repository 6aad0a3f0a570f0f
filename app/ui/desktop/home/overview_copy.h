#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "l10n/generated/app_localizations.h"
#include "models/home/connection_test_result.h"
#include "models/home/connection_verdict.h"
#include "ui/design_system/text/rich_body.h"

namespace lagwarden {

// The words of the Home overview for one verdict: status, headline, body with its highlighted figures,
// the advice, and the one-line readings under the weekly metrics. Made afresh on every refresh of Home
// from the catalog in force and the controller's verdict; every text is a catalog entry, with the figures
// formatted as everywhere else before they go into a message.
class OverviewCopy {
public:
    // `worstPhase`: the loaded phase of the newest result in which latency rose most; the headline names
    // the upload only where that is the upload, and speaks of a busy line otherwise (none: not known).
    OverviewCopy(AppLocalizations strings, ConnectionVerdict verdict, std::optional<LoadedPhase> worstPhase = {});

    const ConnectionVerdict &verdict() const { return _verdict; }

    QString statusLabel() const;
    // The confidence and the number of tests behind the verdict; none before the first test.
    QStringList statusFacts() const;
    QString headline() const;
    QString body() const;
    // The figures of the body set in the highlighted style, in the order they stand in the body and
    // written exactly as there, so the body finds each one.
    QList<BodyValue> bodyValues() const;
    QString whatToDo() const;

    // "<loss>% · <jitter> ms" of the newest result, "—" without one.
    QString lossAndJitterValue(const std::optional<ConnectionTestResult> &newest) const;
    // How many results of the whole kept history lost packets.
    QString lossSentence(const QList<ConnectionTestResult> &history) const;
    QString gapSentence(std::optional<double> riseMs) const;
    QString idleSentence(std::optional<double> idleMs) const;
    QString trendSentence(const MetricTrend &trend) const;

private:
    QString _idle() const;
    QString _loaded() const;

    AppLocalizations _strings;
    ConnectionVerdict _verdict;
    std::optional<LoadedPhase> _worstPhase;
};

} // namespace lagwarden
