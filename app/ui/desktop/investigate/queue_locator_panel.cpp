#include "ui/desktop/investigate/queue_locator_panel.h"

#include <algorithm>

#include "core/async.h"
#include "core/number_format.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "models/investigate/queue_rise.h"
#include "state/investigate/path_tools_controller.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/panels/surface_panel.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/investigate/path_tool_parts.h"

namespace lagwarden {

namespace {

const QString key = QStringLiteral("queue-locator");

int flatOf(const QueueFinding &finding)
{
    return finding.lastFlatTtl.value_or(1);
}

int riseOf(const QueueFinding &finding)
{
    return finding.firstRiseTtl.value_or(flatOf(finding) + 1);
}

QString flatAddress(const QueueFinding &finding, const QueueLocatorResult &result)
{
    const std::optional<QueueHop> hop = result.hopAt(finding.lastFlatTtl);
    return hop && !hop->address.isEmpty() ? hop->address : QStringLiteral("—");
}

QColor locusColor(QueueLocus locus)
{
    switch (locus) {
    case QueueLocus::none:
        return LagwardenColors::good;
    case QueueLocus::unknown:
        return LagwardenColors::inkLabel;
    default:
        return LagwardenColors::attention;
    }
}

// The end of the path gave times of its own under the finding's load.
bool endAnswered(const QueueFinding &finding, const QueueLocatorResult &result)
{
    return std::any_of(result.hops.cbegin(), result.hops.cend(),
        [&](const QueueHop &hop) { return hop.isTarget && hop.riseMs(finding.direction); });
}

PathToolCell msCell(const AppLocalizations &strings, const std::optional<double> &ms, bool rises)
{
    if (!ms)
        return { QStringLiteral("—"), LagwardenColors::inkLabel };
    return { withUnit(wholeText(*ms), strings.unitMilliseconds()),
        rises ? LagwardenColors::attention : LagwardenColors::inkSoft };
}

} // namespace

QString QueueLocatorPanel::_headline(const AppLocalizations &strings, const QueueFinding &finding)
{
    switch (finding.locus) {
    case QueueLocus::none:
        return strings.deskQueueNoneHead();
    case QueueLocus::local:
        return strings.deskQueueLocalHead();
    case QueueLocus::homeNetwork:
        return strings.deskQueueHomeHead(flatOf(finding));
    case QueueLocus::accessLink:
        return strings.deskQueueAccessHead();
    case QueueLocus::provider:
        return strings.deskQueueProviderHead(flatOf(finding));
    case QueueLocus::unknown:
        break;
    }
    return strings.deskQueueUnknownHead();
}

QString QueueLocatorPanel::_explanation(
    const AppLocalizations &strings, const QueueFinding &finding, const QueueLocatorResult &result)
{
    switch (finding.locus) {
    case QueueLocus::none:
        return strings.deskQueueNoneBody();
    case QueueLocus::local:
        return strings.deskQueueLocalBody();
    case QueueLocus::homeNetwork:
        return strings.deskQueueHomeBody(flatOf(finding), riseOf(finding));
    case QueueLocus::accessLink:
        return strings.deskQueueAccessBody(flatOf(finding), flatAddress(finding, result), riseOf(finding));
    case QueueLocus::provider:
        return strings.deskQueueProviderBody(flatOf(finding), flatAddress(finding, result), riseOf(finding));
    case QueueLocus::unknown:
        // The end of the path gave no times of its own under this load: the routers before it cannot say
        // whether a queue builds.
        if (!endAnswered(finding, result))
            return strings.deskQueueNoEndBody(result.target);
        break;
    }
    return strings.deskQueueUnknownBody();
}

QString QueueLocatorPanel::_direction(const AppLocalizations &strings, QueueLoadDirection direction)
{
    return direction == QueueLoadDirection::download ? strings.deskQueueWhileDownloading()
                                                     : strings.deskQueueWhileUploading();
}

QString QueueLocatorPanel::_meta(
    const AppLocalizations &strings, const QueueFinding &worst, const QueueLocatorResult &result)
{
    QStringList parts { result.target };
    if (worst.locus != QueueLocus::none) {
        parts.append(_direction(strings, worst.direction));
        // The rise at the end of the path, only where the end answered: a silent target has none, and the
        // last router's figure is no rise of the path.
        if (worst.endRiseMs && endAnswered(worst, result))
            parts.append(strings.deskQueueAdded(roundHalfAwayFromZero(*worst.endRiseMs)));
    }
    parts.removeAll(QString());
    return parts.join(QStringLiteral(" · "));
}

QStringList QueueLocatorPanel::_otherFindings(
    const AppLocalizations &strings, const QueueFinding &worst, const QueueLocatorResult &result)
{
    QStringList lines;
    for (const QueueFinding &finding : result.findings) {
        if (finding.locus == QueueLocus::none || finding.locus == worst.locus)
            continue;
        lines.append(_direction(strings, finding.direction) + QStringLiteral(": ") + _headline(strings, finding));
    }
    return lines;
}

bool QueueLocatorPanel::_rises(const QueueHop &hop, QueueLoadDirection direction, const QueueLocatorResult &result)
{
    const std::optional<QueueFinding> finding = result.finding(direction);
    return hopRisesWithQueue(hop.riseMs(direction), finding ? finding->endRiseMs : std::nullopt);
}

QueueLocatorPanel::QueueLocatorPanel(QWidget *parent)
    : ResponsiveWidget(parent)
    , _panel(new SurfacePanel(this))
    , _body(new PathToolColumn)
    , _footer(new PathToolColumn)
    , _compactTitle(_body->add(new TextView(LagwardenType::panelTitle()), 0))
    , _compactSubtitle(_body->add(new TextView(PathToolType::dim()), 2))
    , _intro(_body->add(new TextView(PathToolType::body()), 8))
    , _run(_body->add(new SecondaryAction(), 14))
    , _headlineLine(_body->add(new PathToolDotLine(key + QStringLiteral("-headline"), PathToolType::head()), 18))
    , _metaLine(_body->add(new TextView(PathToolType::dim()), 4))
    , _probedLine(_body->add(new TextView(PathToolType::dim()), 4))
    , _explanationLine(_body->add(new TextView(PathToolType::body()), 6))
    , _others(_body->add(new PathToolColumn, 6))
    , _hops(_body->add(new PathToolTable(key + QStringLiteral("-hops")), 16))
    , _noIpv4(_footer->add(new TextView(PathToolType::body().withColor(LagwardenColors::caution)), 0))
    , _caveat(_footer->add(new TextView(PathToolType::dim()), 8))
{
    setObjectName(key);
    _compactTitle->setObjectName(key + QStringLiteral("-title"));
    _compactSubtitle->setObjectName(key + QStringLiteral("-subtitle"));
    _intro->setObjectName(key + QStringLiteral("-intro"));
    _metaLine->setObjectName(key + QStringLiteral("-meta"));
    _probedLine->setObjectName(key + QStringLiteral("-probed"));
    _explanationLine->setObjectName(key + QStringLiteral("-explanation"));
    _noIpv4->setObjectName(QStringLiteral("path-no-ipv4"));
    _caveat->setObjectName(key + QStringLiteral("-caveat"));
    setProps({});
}

void QueueLocatorPanel::setProps(const QueueLocatorPanelProps &props)
{
    const AppLocalizations strings = appStrings(this);
    _compactTitle->setText(strings.deskQueueTitle());
    _compactSubtitle->setText(strings.deskQueueSubtitle());
    _compactTitle->setVisible(props.compact);
    _compactSubtitle->setVisible(props.compact);

    const bool usable = props.supported && (!props.result || props.result->supported);
    _intro->setText(usable ? strings.deskQueueIntro() : strings.deskQueueUnsupported());
    const bool enabled = !props.running && props.onRun;
    _run->setProps({ key + QStringLiteral("-run"),
        measurementWaitText(strings, props.waitingFor)
            .value_or(props.running ? strings.deskQueueRunning() : strings.deskQueueRun()),
        std::nullopt, enabled ? props.onRun : std::function<void()>(), 44, false, true });
    _run->setVisible(usable);

    const std::optional<QueueFinding> worst = usable && props.result ? props.result->worst() : std::nullopt;
    _headlineLine->setVisible(worst.has_value());
    _metaLine->setVisible(worst.has_value());
    _explanationLine->setVisible(worst.has_value());
    // Which address was probed in place of the typed one, and why: also for a run that found no router.
    const QString probed = usable && props.result
        ? probedTargetNote(strings, props.result->substitution, props.result->target)
        : QString();
    _probedLine->setText(probed);
    _probedLine->setVisible(!probed.isEmpty());
    QStringList others;
    if (worst) {
        const QueueLocatorResult &result = *props.result;
        _headlineLine->set(locusColor(worst->locus), _headline(strings, *worst));
        _metaLine->setText(_meta(strings, *worst, result));
        _explanationLine->setText(_explanation(strings, *worst, result));
        others = _otherFindings(strings, *worst, result);
    }
    while (_otherLines.size() < others.size()) {
        auto *line = _others->add(new TextView(PathToolType::body()), _otherLines.isEmpty() ? 0 : 4);
        line->setObjectName(key + QStringLiteral("-other-") + QString::number(_otherLines.size()));
        _otherLines.append(line);
    }
    for (qsizetype i = 0; i < _otherLines.size(); ++i) {
        if (i < others.size())
            _otherLines.at(i)->setText(others.at(i));
        _otherLines.at(i)->setVisible(i < others.size());
    }
    _others->setVisible(!others.isEmpty());
    const bool table = worst && !props.result->hops.isEmpty();
    _hops->setVisible(table);
    if (table)
        _showTable(strings, props);

    // Nothing could be placed, and the probes need IPv4 that this device lacks: that is the likely reason.
    const bool unplaced = !props.result
        || std::all_of(props.result->findings.cbegin(), props.result->findings.cend(),
            [](const QueueFinding &finding) { return finding.locus == QueueLocus::unknown; });
    _noIpv4->setText(strings.deskPathNoIpv4());
    _noIpv4->setVisible(props.needsIpv4 && props.result && unplaced);
    _caveat->setText(strings.deskQueueCaveat());

    _panel->setProps({ key + QStringLiteral("-panel"), _body,
        props.compact ? std::nullopt : std::optional<QString>(strings.deskQueueTitle()),
        props.compact ? std::nullopt : std::optional<QString>(strings.deskQueueSubtitle()), _footer,
        QMargins(16, 16, 16, 16) });
    relayout();
}

void QueueLocatorPanel::_showTable(const AppLocalizations &strings, const QueueLocatorPanelProps &props)
{
    const QColor dim = LagwardenColors::inkLabel;
    QList<QList<PathToolCell>> rows { { { strings.deskPathHop(), dim, false, true },
        { strings.deskPathAddress(), dim, false, true }, { strings.speedMetricIdle(), dim, false, true },
        { strings.deskDownload(), dim, false, true }, { strings.careUploadLabel(), dim, false, true } } };
    const QueueLocatorResult &result = *props.result;
    for (const QueueHop &hop : result.hops) {
        const bool known = !hop.address.isEmpty();
        rows.append({ { QString::number(hop.ttl), LagwardenColors::inkSoft },
            { known ? hop.address : strings.deskPathUnknownHop(), known ? LagwardenColors::inkSoft : dim },
            msCell(strings, hop.idleMs(), false),
            msCell(
                strings, hop.loadedMs(QueueLoadDirection::download), _rises(hop, QueueLoadDirection::download, result)),
            msCell(
                strings, hop.loadedMs(QueueLoadDirection::upload), _rises(hop, QueueLoadDirection::upload, result)) });
    }
    _hops->setTable({ { 44, 0 }, { 0, props.compact ? 2.4 : 3 }, { 0, 1.3 }, { 0, 1.5 }, { 0, 1.5 } }, rows);
}

int QueueLocatorPanel::arrange(int width, bool apply) const
{
    return stackViews({ { _panel, 0 } }, width, apply);
}

QueueLocatorPanelProps queueLocatorPanelProps(
    PathToolsController *controller, bool compact, std::function<QString()> target)
{
    if (!controller)
        return {};
    QueueLocatorPanelProps props { controller->queueLocatorSupported(), controller->isLocatingQueue(),
        controller->queueLocatorResult(), {}, compact, controller->queueNeedsIpv4(),
        controller->measurementWaitingFor(LoadedMeasurement::queueLocator) };
    if (controller->canLocateQueue() && target) {
        QPointer<PathToolsController> app(controller);
        props.onRun = [app, target] {
            if (app)
                detach(app->runQueueLocator(target()), QStringLiteral("queue locator"));
        };
    }
    return props;
}

} // namespace lagwarden
