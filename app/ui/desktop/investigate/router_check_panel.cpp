#include "ui/desktop/investigate/router_check_panel.h"

#include <algorithm>

#include "core/async.h"
#include "core/number_format.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "state/investigate/path_tools_controller.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/panels/surface_panel.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/investigate/path_tool_parts.h"

namespace lagwarden {

namespace {

const QString key = QStringLiteral("router-check");
constexpr int blockGap = 14;
constexpr int findingGap = 12;
constexpr int factGap = 6;

} // namespace

RouterCheckPanel::RouterCheckFinding RouterCheckPanel::_insightFinding(
    const AppLocalizations &strings, RouterInsightKind kind, const RouterProbeResult &probe)
{
    switch (kind) {
    case RouterInsightKind::doubleNat:
        return { strings.deskRouterDoubleNatHead(), strings.deskRouterDoubleNatBody(), true };
    case RouterInsightKind::passthrough:
        return { strings.deskRouterPassthroughHead(), strings.deskRouterPassthroughBody(), false };
    case RouterInsightKind::carrierNat:
        return { strings.deskRouterCarrierNatHead(), strings.deskRouterCarrierNatBody(), true };
    case RouterInsightKind::portMappingOff:
        return { strings.deskRouterNoUpnpHead(), strings.deskRouterNoUpnpBody(), true };
    case RouterInsightKind::strictNat:
        return { strings.deskRouterStrictNatHead(), strings.deskRouterStrictNatBody(), true };
    case RouterInsightKind::shortUdpTimeout: {
        // The check waits 30 s by default; without a STUN finding that is the wait it stands for.
        const int idle = probe.stun && probe.stun->idleSeconds ? *probe.stun->idleSeconds : 30;
        return { strings.deskRouterShortTimeoutHead(), strings.deskRouterShortTimeoutBody(idle), true };
    }
    case RouterInsightKind::dnsIntercepted:
        return { strings.deskRouterDnsHead(), strings.deskRouterDnsBody(), true };
    case RouterInsightKind::healthy:
        break;
    }
    return { strings.deskRouterHealthyHead(), strings.deskRouterHealthyBody(), false };
}

RouterCheckPanel::RouterCheckFinding RouterCheckPanel::_stallFinding(
    const AppLocalizations &strings, const GatewayStallResult &stall)
{
    const qint64 stalled = stall.stalledRounds;
    const qint64 rounds = stall.rounds;
    const std::optional<double> worstMs = stall.blamedPoint ? stall.blamedPoint->worstMs() : std::nullopt;
    const qint64 worst = worstMs ? roundHalfAwayFromZero(*worstMs) : 0;
    switch (stall.locus) {
    case StallLocus::ownRouter:
        return { strings.deskRouterStallOwnHead(), strings.deskRouterStallOwnBody(stalled, rounds, worst), true };
    case StallLocus::ispGateway:
        return { strings.deskRouterStallGatewayHead(), strings.deskRouterStallGatewayBody(stalled, rounds, worst),
            true };
    case StallLocus::provider:
        return { strings.deskRouterStallProviderHead(), strings.deskRouterStallProviderBody(stalled, rounds, worst),
            true };
    case StallLocus::beyond:
        return { strings.deskRouterStallBeyondHead(), strings.deskRouterStallBeyondBody(stalled, rounds), true };
    case StallLocus::none:
        break;
    }
    // A stall is a router late at the same moments as the internet: with no answer from the internet in
    // any round there was nothing to compare with, so "no stalls" would be no finding at all.
    const auto target = std::find_if(
        stall.points.cbegin(), stall.points.cend(), [](const StallPoint &point) { return point.isTarget; });
    if (rounds > 0 && target != stall.points.cend() && !target->medianMs())
        return { strings.deskRouterStallNoEndHead(), strings.deskRouterStallNoEndBody(target->address), true };
    return { strings.deskRouterStallNoneHead(), strings.deskRouterStallNoneBody(rounds), false };
}

QList<RouterCheckPanel::RouterCheckFinding> RouterCheckPanel::_findings(const AppLocalizations &strings,
    const std::optional<RouterProbeResult> &probe, const std::optional<GatewayStallResult> &stall)
{
    QList<RouterCheckFinding> findings;
    if (stall && stall->supported)
        findings.append(_stallFinding(strings, *stall));
    if (probe && !probe->error) {
        for (const RouterInsightKind kind : routerInsights(*probe))
            findings.append(_insightFinding(strings, kind, *probe));
    }
    std::stable_sort(findings.begin(), findings.end(),
        [](const RouterCheckFinding &a, const RouterCheckFinding &b) { return a.isProblem && !b.isProblem; });
    return findings;
}

QString RouterCheckPanel::_stallMs(const AppLocalizations &strings, const std::optional<double> &ms)
{
    if (!ms)
        return QStringLiteral("—");
    return withUnit(*ms >= 10 ? wholeText(*ms) : formatFixed(*ms, 1), strings.unitMilliseconds());
}

RouterCheckPanel::RouterCheckPanel(QWidget *parent)
    : ResponsiveWidget(parent)
    , _panel(new SurfacePanel(this))
    , _body(new PathToolColumn)
    , _compactTitle(_body->add(new TextView(LagwardenType::panelTitle()), 0))
    , _intro(_body->add(new TextView(PathToolType::body()), 8))
    , _run(_body->add(new SecondaryAction(), blockGap))
    , _findingsColumn(_body->add(new PathToolColumn, 18))
    , _stallTable(_body->add(new PathToolTable(key + QStringLiteral("-stalls")), 18))
    , _facts(_body->add(new PathToolColumn, 18))
    , _routerName(_facts->add(new PathToolFact(key + QStringLiteral("-fact-router"), 150), 0))
    , _natType(_facts->add(new PathToolFact(key + QStringLiteral("-fact-nat"), 150), factGap))
    , _ports(_facts->add(new PathToolFact(key + QStringLiteral("-fact-ports"), 150), factGap))
    , _caveat(new TextView(PathToolType::dim()))
{
    setObjectName(key);
    _compactTitle->setObjectName(key + QStringLiteral("-title"));
    _intro->setObjectName(key + QStringLiteral("-intro"));
    _caveat->setObjectName(key + QStringLiteral("-caveat"));
    _findingsColumn->setObjectName(key + QStringLiteral("-findings"));
    _facts->setObjectName(key + QStringLiteral("-facts"));
    setProps({});
}

void RouterCheckPanel::setProps(const RouterCheckPanelProps &props)
{
    const AppLocalizations strings = appStrings(this);
    _compactTitle->setText(strings.deskRouterTitle());
    _compactTitle->setVisible(props.compact);
    _intro->setText(strings.deskRouterIntro());

    const bool enabled = !props.running && props.onRun;
    const QString label = measurementWaitText(strings, props.waitingFor)
                              .value_or(props.running ? strings.deskRouterRunning(
                                            roundHalfAwayFromZero(std::clamp(props.progress, 0.0, 1.0) * 100))
                                                      : strings.deskRouterRun());
    _run->setProps({ QStringLiteral("router-check-run"), label, std::nullopt,
        enabled ? props.onRun : std::function<void()>(), 44, false, true });

    _showFindings(_findings(strings, props.probeResult, props.stallResult));
    _showStallTable(strings, props);
    _showFacts(strings, props);

    _caveat->setText(strings.deskRouterCaveat());
    _panel->setProps({ key + QStringLiteral("-panel"), _body,
        props.compact ? std::nullopt : std::optional<QString>(strings.deskRouterTitle()),
        props.compact ? std::nullopt : std::optional<QString>(strings.deskRouterSubtitle()), _caveat,
        QMargins(16, 16, 16, 16) });
    relayout();
}

void RouterCheckPanel::_showFindings(const QList<RouterCheckFinding> &findings)
{
    while (_findingLines.size() < findings.size()) {
        const QString lineKey = key + QStringLiteral("-finding-") + QString::number(_findingLines.size());
        _findingLines.append(_findingsColumn->add(
            new PathToolDotLine(lineKey, PathToolType::head()), _findingLines.isEmpty() ? 0 : findingGap));
    }
    for (qsizetype i = 0; i < _findingLines.size(); ++i) {
        PathToolDotLine *line = _findingLines.at(i);
        if (i < findings.size()) {
            const RouterCheckFinding &finding = findings.at(i);
            line->set(
                finding.isProblem ? LagwardenColors::attention : LagwardenColors::good, finding.head, finding.body);
            line->show();
        } else {
            line->hide();
        }
    }
    _findingsColumn->setVisible(!findings.isEmpty());
}

void RouterCheckPanel::_showStallTable(const AppLocalizations &strings, const RouterCheckPanelProps &props)
{
    const std::optional<GatewayStallResult> &stall = props.stallResult;
    const bool shown = stall && !stall->points.isEmpty() && stall->locus != StallLocus::none;
    _stallTable->setVisible(shown);
    if (!shown)
        return;
    const QColor dim = LagwardenColors::inkLabel;
    const QColor soft = LagwardenColors::inkSoft;
    QList<QList<PathToolCell>> rows { { { strings.deskRouterStallPoint(), dim, false, true },
        { strings.deskRouterStallTypical(), dim, false, true }, { strings.deskPathWorst(), dim, false, true },
        { strings.deskRouterStallSlow(), dim, false, true } } };
    for (const StallPoint &point : stall->points) {
        const bool blamed = stall->blamedPoint && *stall->blamedPoint == point;
        const QString name = point.isTarget ? strings.deskRouterStallInternet()
                                            : QString::number(point.ttl) + QStringLiteral("  ") + point.address;
        rows.append({ { name, blamed ? LagwardenColors::attention : soft, true },
            { _stallMs(strings, point.medianMs()), soft, true }, { _stallMs(strings, point.worstMs()), soft, true },
            { QString::number(point.stalledRounds().size()), soft, true } });
    }
    _stallTable->setTable({ { 0, 2.2 }, { 0, 1 }, { 0, 1 }, { 0, 1 } }, rows);
}

void RouterCheckPanel::_showFacts(const AppLocalizations &strings, const RouterCheckPanelProps &props)
{
    const std::optional<RouterProbeResult> &probe = props.probeResult;
    const bool shown = probe && !probe->error;
    const std::optional<UpnpGateway> gateway = shown ? probe->gateway : std::nullopt;
    const std::optional<QString> name = gateway ? gateway->displayName() : std::nullopt;
    _routerName->setVisible(name.has_value());
    if (name)
        _routerName->set(strings.deskRouterStallPoint(), *name);

    const std::optional<bool> open = shown && probe->stun ? probe->stun->endpointIndependent() : std::nullopt;
    _natType->setVisible(open.has_value());
    if (open)
        _natType->set(strings.deskRouterFactNat(), *open ? strings.deskRouterNatOpen() : strings.deskRouterNatStrict());

    _ports->setVisible(gateway.has_value());
    if (gateway) {
        QStringList lines;
        for (const UpnpPortMapping &mapping : gateway->mappings) {
            QString line = mapping.protocol + QLatin1Char(' ') + QString::number(mapping.externalPort);
            if (mapping.description && !mapping.description->isEmpty())
                line += QStringLiteral(" · ") + *mapping.description;
            lines.append(line);
        }
        _ports->set(
            strings.deskRouterFactPorts(), lines.isEmpty() ? strings.deskRouterNone() : lines.join(QLatin1Char('\n')));
    }
    _facts->setVisible(name || open || gateway);
}

int RouterCheckPanel::arrange(int width, bool apply) const
{
    return stackViews({ { _panel, 0 } }, width, apply);
}

RouterCheckPanelProps routerCheckPanelProps(PathToolsController *controller, bool compact)
{
    if (!controller)
        return {};
    RouterCheckPanelProps props { controller->isCheckingRouter(), controller->routerCheckProgress(),
        controller->routerProbeResult(), controller->gatewayStallResult(), {}, compact,
        controller->measurementWaitingFor(LoadedMeasurement::routerCheck) };
    // A running connection test is waited for: the button stays, and says so once pressed.
    if (!controller->isCheckingRouter()) {
        QPointer<PathToolsController> target(controller);
        props.onRun = [target] {
            if (target)
                detach(target->runRouterCheck(), QStringLiteral("router check"));
        };
    }
    return props;
}

} // namespace lagwarden
