#include "ui/desktop/investigate/ecn_check_panel.h"

#include <chrono>
#include <set>

#include <QUrl>

#include "core/async.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "state/investigate/path_tools_controller.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/panels/surface_panel.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/investigate/path_tool_parts.h"
#include "ui/runtime/message_bar.h"

namespace lagwarden {

namespace {

const QString key = QStringLiteral("ecn-check");

bool placesTheMark(EcnPathVerdict verdict)
{
    return verdict == EcnPathVerdict::preserved || verdict == EcnPathVerdict::cleared
        || verdict == EcnPathVerdict::rewritten;
}

bool lost(const EcnPathResult &result)
{
    return result.verdict != EcnPathVerdict::preserved;
}

// A walk that ran to its end without an answer from the target: whatever the routers showed, no verdict.
bool endNeverAnswered(const EcnPathResult &result)
{
    return result.verdict == EcnPathVerdict::inconclusive && result.at && !result.error && result.target
        && !result.reachedTarget;
}

} // namespace

QString EcnCheckPanel::_headline(const AppLocalizations &strings, const EcnPathResult &result)
{
    switch (result.verdict) {
    case EcnPathVerdict::preserved:
        return strings.deskEcnPreserved(result.lastIntactTtl.value_or(0));
    case EcnPathVerdict::cleared:
    case EcnPathVerdict::rewritten:
        return result.lastIntactTtl ? strings.deskEcnLost(*result.lastIntactTtl) : strings.deskEcnLostLocal();
    case EcnPathVerdict::inconclusive:
        if (endNeverAnswered(result))
            return strings.deskEcnNoEndHead(*result.target);
        break;
    case EcnPathVerdict::unsupported:
        break;
    }
    return strings.deskEcnInconclusive();
}

QString EcnCheckPanel::_explanation(const AppLocalizations &strings, const EcnPathResult &result)
{
    switch (result.verdict) {
    case EcnPathVerdict::preserved:
        return strings.deskEcnPreservedBody();
    case EcnPathVerdict::cleared:
    case EcnPathVerdict::rewritten: {
        if (!result.lastIntactTtl)
            return strings.deskEcnLostLocalBody();
        const int intact = *result.lastIntactTtl;
        const std::optional<EcnHopObservation> hop = result.hopAt(intact);
        const QString address = hop && hop->address ? *hop->address : QStringLiteral("—");
        return strings.deskEcnLostBody(intact, address, result.firstChangedTtl.value_or(intact + 1));
    }
    case EcnPathVerdict::inconclusive:
        if (endNeverAnswered(result))
            return strings.deskEcnNoEndBody();
        break;
    case EcnPathVerdict::unsupported:
        break;
    }
    return strings.deskEcnInconclusiveBody();
}

QColor EcnCheckPanel::_color(const EcnPathResult &result)
{
    switch (result.verdict) {
    case EcnPathVerdict::preserved:
        return LagwardenColors::good;
    case EcnPathVerdict::cleared:
    case EcnPathVerdict::rewritten:
        return LagwardenColors::attention;
    case EcnPathVerdict::inconclusive:
    case EcnPathVerdict::unsupported:
        break;
    }
    return LagwardenColors::inkLabel;
}

std::optional<QString> EcnCheckPanel::_classicLine(
    const AppLocalizations &strings, const EcnPathResult &result, const std::optional<EcnPathResult> &classic)
{
    if (!classic || !placesTheMark(classic->verdict) || !placesTheMark(result.verdict))
        return std::nullopt;
    if (lost(result) == lost(*classic) && (!lost(*classic) || result.lastIntactTtl == classic->lastIntactTtl))
        return strings.deskEcnClassicSame();
    if (!lost(*classic))
        return strings.deskEcnClassicPreserved();
    if (!classic->lastIntactTtl)
        return strings.deskEcnClassicLostLocal();
    return strings.deskEcnClassicLost(*classic->lastIntactTtl);
}

QColor EcnCheckPanel::_markColor(EcnCodepoint received, EcnCodepoint sent)
{
    // CE is the mark of a queue that took part: the mark was honoured, not lost.
    return received == sent || received == EcnCodepoint::ce ? LagwardenColors::good : LagwardenColors::attention;
}

EcnCheckPanel::EcnCheckPanel(QWidget *parent)
    : ResponsiveWidget(parent)
    , _panel(new SurfacePanel(this))
    , _body(new PathToolColumn)
    , _footer(new PathToolColumn)
    , _compactTitle(_body->add(new TextView(LagwardenType::panelTitle()), 0))
    , _compactSubtitle(_body->add(new TextView(PathToolType::dim()), 2))
    , _intro(_body->add(new TextView(PathToolType::body()), 8))
    , _run(_body->add(new SecondaryAction(), 14))
    , _server(_body->add(new PathToolDotLine(key + QStringLiteral("-server"), PathToolType::body()), 16))
    , _headlineLine(_body->add(new PathToolDotLine(key + QStringLiteral("-headline"), PathToolType::head()), 18))
    , _metaLine(_body->add(new TextView(PathToolType::dim()), 4))
    , _probedLine(_body->add(new TextView(PathToolType::dim()), 4))
    , _explanationLine(_body->add(new TextView(PathToolType::body()), 6))
    , _congestion(_body->add(new TextView(PathToolType::body()), 6))
    , _classic(_body->add(new TextView(PathToolType::body()), 6))
    , _marks(_body->add(new PathToolTable(key + QStringLiteral("-marks")), 16))
    , _noIpv4(_footer->add(new TextView(PathToolType::body().withColor(LagwardenColors::caution)), 0))
    , _caveat(_footer->add(new TextView(PathToolType::dim()), 8))
    , _guide(_footer->add(new PathToolLink(QStringLiteral("ecn-guide-link")), 8))
{
    setObjectName(key);
    _compactTitle->setObjectName(key + QStringLiteral("-title"));
    _compactSubtitle->setObjectName(key + QStringLiteral("-subtitle"));
    _intro->setObjectName(key + QStringLiteral("-intro"));
    _metaLine->setObjectName(key + QStringLiteral("-meta"));
    _probedLine->setObjectName(key + QStringLiteral("-probed"));
    _explanationLine->setObjectName(key + QStringLiteral("-explanation"));
    _congestion->setObjectName(key + QStringLiteral("-congestion"));
    _classic->setObjectName(key + QStringLiteral("-classic"));
    _noIpv4->setObjectName(QStringLiteral("path-no-ipv4"));
    _caveat->setObjectName(key + QStringLiteral("-caveat"));
    connect(_guide, &QAbstractButton::clicked, this, [this] { _openGuide(); });
    setProps({});
}

void EcnCheckPanel::setProps(const EcnCheckPanelProps &props)
{
    _props = props;
    const AppLocalizations strings = appStrings(this);
    _compactTitle->setText(strings.deskEcnTitle());
    _compactSubtitle->setText(strings.deskEcnSubtitle());
    _compactTitle->setVisible(props.compact);
    _compactSubtitle->setVisible(props.compact);

    const bool unsent = props.result && props.result->verdict == EcnPathVerdict::unsupported;
    const bool pathUsable = props.pathSupported && !unsent;
    // A probe that reads marks may send next time: the run stays offered, under the path's intro.
    if (pathUsable || (props.pathSupported && !props.serverConfigured))
        _intro->setText(strings.deskEcnIntro());
    else if (props.serverConfigured)
        _intro->setText(strings.deskEcnIntroServerOnly());
    else
        _intro->setText(strings.deskEcnUnsupported());
    const bool offered = props.pathSupported || props.serverConfigured;
    const bool enabled = !props.checking && props.onRun;
    _run->setProps({ key + QStringLiteral("-run"),
        measurementWaitText(strings, props.waitingFor)
            .value_or(props.checking ? strings.deskEcnRunning() : strings.deskEcnRun()),
        std::nullopt, enabled ? props.onRun : std::function<void()>(), 44, false, true });
    _run->setVisible(offered);

    _server->setVisible(props.serverResult.has_value());
    if (props.serverResult) {
        switch (props.serverResult->verdict) {
        case EcnServerVerdict::working:
            _server->set(LagwardenColors::good, strings.deskEcnServerWorking());
            break;
        case EcnServerVerdict::stripped:
            _server->set(LagwardenColors::attention, strings.deskEcnServerStripped());
            break;
        case EcnServerVerdict::notRequested:
            _server->set(LagwardenColors::inkLabel, strings.deskEcnServerNotRequested());
            break;
        }
    }

    const std::optional<EcnPathResult> shown = props.result && !unsent ? props.result : std::nullopt;
    const std::optional<EcnPathResult> classic
        = props.classicResult && placesTheMark(props.classicResult->verdict) ? props.classicResult : std::nullopt;
    for (QWidget *view : { static_cast<QWidget *>(_headlineLine), static_cast<QWidget *>(_metaLine),
             static_cast<QWidget *>(_explanationLine) })
        view->setVisible(shown.has_value());
    // Which address was walked in place of the typed one, and why.
    const QString probed = props.result && props.result->target
        ? probedTargetNote(strings, props.result->substitution, *props.result->target)
        : QString();
    _probedLine->setText(probed);
    _probedLine->setVisible(!probed.isEmpty());
    std::optional<QString> congestion;
    std::optional<QString> classicLine;
    if (shown) {
        _headlineLine->set(_color(*shown), _headline(strings, *shown));
        QStringList meta;
        if (shown->target)
            meta.append(*shown->target);
        meta.append(label(shown->sent));
        _metaLine->setText(meta.join(QStringLiteral(" · ")));
        _explanationLine->setText(_explanation(strings, *shown));
        if (shown->congestionMarkedTtl)
            congestion = strings.deskEcnCongestionMarked(*shown->congestionMarkedTtl);
        classicLine = _classicLine(strings, *shown, props.classicResult);
    }
    _congestion->setText(congestion.value_or(QString()));
    _congestion->setVisible(congestion.has_value());
    _classic->setText(classicLine.value_or(QString()));
    _classic->setVisible(classicLine.has_value());
    const bool table = shown && !shown->hops.isEmpty();
    _marks->setVisible(table);
    if (table)
        _showMarks(strings, *shown, classic);

    _noIpv4->setText(strings.deskPathNoIpv4());
    _noIpv4->setVisible(props.needsIpv4);
    _caveat->setText(strings.deskEcnCaveat());
    _guide->setText(strings.deskEcnGuideLink());
    _guide->updateGeometry();

    _panel->setProps({ key + QStringLiteral("-panel"), _body,
        props.compact ? std::nullopt : std::optional<QString>(strings.deskEcnTitle()),
        props.compact ? std::nullopt : std::optional<QString>(strings.deskEcnSubtitle()), _footer,
        QMargins(16, 16, 16, 16) });
    relayout();
}

void EcnCheckPanel::_showMarks(
    const AppLocalizations &strings, const EcnPathResult &result, const std::optional<EcnPathResult> &classic)
{
    const QColor dim = LagwardenColors::inkLabel;
    const QColor soft = LagwardenColors::inkSoft;
    QList<PathToolCell> header { { strings.deskPathHop(), dim, false, true },
        { strings.deskPathAddress(), dim, false, true } };
    if (classic) {
        header.append({ strings.deskEcnSentColumn(label(result.sent)), dim, false, true });
        header.append({ strings.deskEcnSentColumn(label(classic->sent)), dim, false, true });
    } else {
        header.append({ strings.deskEcnReceived(), dim, false, true });
    }
    std::set<int> ttls;
    for (const EcnHopObservation &hop : result.hops)
        ttls.insert(hop.ttl);
    if (classic) {
        for (const EcnHopObservation &hop : classic->hops)
            ttls.insert(hop.ttl);
    }
    const auto markCell = [&](const EcnPathResult &walk, int ttl) -> PathToolCell {
        const std::optional<EcnHopObservation> hop = walk.hopAt(ttl);
        const std::optional<EcnCodepoint> received = hop ? hop->ecn() : std::nullopt;
        if (!received)
            return { QStringLiteral("—"), dim };
        return { label(*received), _markColor(*received, walk.sent) };
    };
    QList<QList<PathToolCell>> rows { header };
    for (const int ttl : ttls) {
        const std::optional<EcnHopObservation> own = result.hopAt(ttl);
        const std::optional<EcnHopObservation> other = classic ? classic->hopAt(ttl) : std::nullopt;
        const std::optional<QString> address = own && own->address ? own->address
            : other                                                ? other->address
                                                                   : std::nullopt;
        QList<PathToolCell> row { { QString::number(ttl), soft },
            address ? PathToolCell { *address, soft } : PathToolCell { strings.deskPathUnknownHop(), dim },
            markCell(result, ttl) };
        if (classic)
            row.append(markCell(*classic, ttl));
        rows.append(row);
    }
    QList<PathToolTableColumn> columns { { 44, 0 }, { 0, 3 }, { 0, 2 } };
    if (classic)
        columns.append({ 0, 2 });
    _marks->setTable(columns, rows);
}

void EcnCheckPanel::_openGuide()
{
    // Only an http(s) site address makes a page to open: without one the guide is not set up in this
    // build, and a page no browser opened is named, so that the press never ends in silence.
    const QUrl url = sitePageUrl(_props.siteUrl, QStringLiteral("/learn/ecn-bleaching"));
    const AppLocalizations strings = appStrings(this);
    if (url.isEmpty()) {
        MessageBar::of(this)->showMessage(strings.deskGuideNotSetUp());
        return;
    }
    if (!_props.openUrl || !_props.openUrl(url))
        MessageBar::of(this)->showMessage(strings.deskPageNotOpened(url.toString()), std::chrono::milliseconds(8000));
}

int EcnCheckPanel::arrange(int width, bool apply) const
{
    return stackViews({ { _panel, 0 } }, width, apply);
}

EcnCheckPanelProps ecnCheckPanelProps(
    PathToolsController *controller, bool compact, QString siteUrl, std::function<QString()> target)
{
    if (!controller)
        return {};
    QPointer<PathToolsController> app(controller);
    EcnCheckPanelProps props;
    props.pathSupported = controller->ecnPathSupported();
    props.checking = controller->isCheckingEcn();
    props.result = controller->ecnL4sResult();
    props.classicResult = controller->ecnClassicResult();
    props.compact = compact;
    props.serverConfigured = controller->ecnServerConfigured();
    props.serverResult = controller->ecnServerResult();
    props.needsIpv4 = controller->ecnNeedsIpv4();
    props.waitingFor = controller->measurementWaitingFor(LoadedMeasurement::ecnCheck);
    // The site Home's guides open too.
    props.siteUrl = std::move(siteUrl);
    props.openUrl = [app](const QUrl &url) { return app && app->openUrl(url); };
    if (!controller->isCheckingEcn() && controller->ecnCheckOffered() && target) {
        props.onRun = [app, target] {
            if (app)
                detach(app->runEcnPathCheck(target()), QStringLiteral("ECN check"));
        };
    }
    return props;
}

} // namespace lagwarden
