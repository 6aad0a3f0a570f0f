#include "ui/desktop/investigate/investigate_surface.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "core/async.h"
#include "core/clock.h"
#include "core/number_format.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "models/investigate/path_finding.h"
#include "models/investigate/path_run.h"
#include "services/account/remote_window_upload_service.h"
#include "services/investigate/path_monitor_service.h"
#include "state/account/account_controller.h"
#include "state/home/connection_test_controller.h"
#include "state/investigate/path_tools_controller.h"
#include "state/settings/preferences_controller.h"
#include "state/watch/monitoring_controller.h"
#include "ui/design_system/charts/track_bar.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/layout/surface_body.h"
#include "ui/design_system/panels/metric_column.h"
#include "ui/design_system/panels/metric_row.h"
#include "ui/design_system/panels/tool_card.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/text/tool_status_line.h"
#include "ui/design_system/theme/icon_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/investigate/ecn_check_panel.h"
#include "ui/desktop/investigate/network_quality_panel.h"
#include "ui/desktop/investigate/path_trace_card.h"
#include "ui/desktop/investigate/queue_locator_panel.h"
#include "ui/desktop/investigate/router_check_panel.h"
#include "ui/desktop/surface_layouts.h"
#include "ui/runtime/message_bar.h"
#include "ui/runtime/screen_binding.h"

namespace lagwarden {

namespace {

// The look of the target controls: the panels' surface, their outline, the body's ink.
const QString fieldStyle = QStringLiteral(
    "QLineEdit, QComboBox { background: #101015; color: #F4F2ED; border: 1px solid #2A2A32; border-radius: 8px;"
    " padding: 0 12px; min-height: 40px; font-size: 13px; }"
    "QLineEdit:focus, QComboBox:focus { border-color: #22D3EE; }"
    "QLineEdit:disabled, QComboBox:disabled { color: #5A5A66; border-color: #1A1A20; }"
    "QComboBox::drop-down { border: none; width: 24px; }"
    "QComboBox QAbstractItemView { background: #101015; color: #F4F2ED; selection-background-color: #17171D;"
    " border: 1px solid #2A2A32; }");

// A header that reacts to a click anywhere on it.
class ClickableHeader : public ResponsiveWidget {
public:
    ClickableHeader(std::function<void()> onClick, QWidget *parent)
        : ResponsiveWidget(parent)
        , _onClick(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
    }
    void setViews(IconView *icon, TextView *title, TextView *badge)
    {
        _icon = icon;
        _title = title;
        _badge = badge;
        relayout();
    }

protected:
    int arrange(int width, bool apply) const override
    {
        const int titleWidth = int(std::ceil(_title->naturalWidth()));
        const int badgeWidth = int(std::ceil(_badge->naturalWidth())) + 12;
        const int height = std::max({ 20, heightOf(_title, titleWidth), heightOf(_badge, badgeWidth) + 4 });
        if (apply) {
            _icon->setGeometry(0, (height - 20) / 2, 20, 20);
            const int titleHeight = heightOf(_title, titleWidth);
            _title->setGeometry(
                28, (height - titleHeight) / 2, std::min(titleWidth, std::max(0, width - 28)), titleHeight);
            const int badgeHeight = heightOf(_badge, badgeWidth - 12);
            _badge->setGeometry(28 + titleWidth + 16, (height - badgeHeight) / 2, badgeWidth - 12, badgeHeight);
        }
        return height;
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && _onClick)
            _onClick();
    }
    void paintEvent(QPaintEvent *) override
    {
        // The badge's outline, around its text.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(withOpacity(LagwardenColors::accent, 0.45), 1));
        painter.setBrush(withOpacity(LagwardenColors::accent, 0.08));
        painter.drawRoundedRect(QRectF(_badge->geometry()).adjusted(-6.5, -2.5, 6.5, 2.5), 6, 6);
    }

private:
    std::function<void()> _onClick;
    IconView *_icon = nullptr;
    TextView *_title = nullptr;
    TextView *_badge = nullptr;
};

} // namespace

QString investigateStatusSentence(const AppLocalizations &strings, const PathRun *run, Instant now)
{
    if (!run)
        return strings.deskInvestigatePathEmpty();
    return investigateStatusSentence(strings, run, pathReadingOf(*run, now, false).verdict);
}

QString investigateStatusSentence(const AppLocalizations &strings, const PathRun *run, const PathVerdict &verdict)
{
    if (!run)
        return strings.deskInvestigatePathEmpty();
    // While nothing was probed there is no verdict yet.
    return pathVerdictHeadline(strings, *run, verdict).value_or(strings.deskInvestigatePathLowSample());
}

QString pathTargetProblemText(const AppLocalizations &strings, PathTargetProblem problem)
{
    switch (problem) {
    case PathTargetProblem::tooLong:
        return strings.deskPathTargetTooLong();
    case PathTargetProblem::ipv6:
        return strings.deskPathTargetIpv6();
    case PathTargetProblem::characters:
        return strings.deskPathTargetCharacters();
    case PathTargetProblem::address:
        return strings.deskPathTargetAddress();
    case PathTargetProblem::labels:
        break;
    }
    return strings.deskPathTargetLabels();
}

QString investigateTarget(const QString &typed, const std::optional<QString> &preset, const QStringList &suggestions)
{
    const QString trimmed = typed.trimmed();
    if (!trimmed.isEmpty())
        return trimmed;
    if (preset)
        return *preset;
    return suggestions.value(0);
}

bool pathMonitorActive(const PathMonitorService &monitor)
{
    return monitor.isMonitoring() || (monitor.activeRun() && monitor.isDiscovering());
}

QString supportCopyText(const AppLocalizations &strings, const NetworkDiagnostics &diagnostics)
{
    QStringList lines { strings.deskDiagnosticsTitle(), formatClock(diagnostics.timestamp.toDateTimeLocal()) };
    for (const DiagnosticCheckResult &check : diagnostics.checks) {
        QString status;
        switch (check.status) {
        case DiagnosticCheckStatus::completed:
            status = strings.deskDiagnosticCompleted();
            break;
        case DiagnosticCheckStatus::unavailable:
            status = strings.deskDiagnosticUnavailable();
            break;
        case DiagnosticCheckStatus::failed:
            status = strings.deskFailed();
            break;
        }
        lines.append(strings.deskDiagnosticCheckLine(check.label, status, check.message));
    }
    if (diagnostics.hopCount)
        lines.append(strings.deskHopCountTo(*diagnostics.hopCount));
    if (diagnostics.mtuBytes)
        lines.append(strings.deskNativePathMtuEstimate(*diagnostics.mtuBytes));
    if (diagnostics.defaultGateway)
        lines.append(strings.deskDefaultGateway(*diagnostics.defaultGateway));
    if (diagnostics.activeInterface)
        lines.append(strings.deskActiveInterface(*diagnostics.activeInterface));
    return lines.join(QLatin1Char('\n'));
}

namespace {

bool knowsAFact(const NetworkDiagnostics &diagnostics)
{
    return diagnostics.dnsResolutionMs || diagnostics.activeInterface || diagnostics.mtuBytes || diagnostics.hopCount;
}

// Why a fact of a finished run has no figure: the message of its check ("dns", "route", "mtu",
// "traceroute") when that check did not complete, which names the missing tool or the silent target;
// `fallback` when the check completed or the run has none.
QString whyNotMeasured(const NetworkDiagnostics &diagnostics, const char *checkId, const QString &fallback)
{
    for (const DiagnosticCheckResult &check : diagnostics.checks) {
        if (check.id == QLatin1String(checkId) && check.status != DiagnosticCheckStatus::completed
            && !check.message.isEmpty())
            return check.message;
    }
    return fallback;
}

} // namespace

ToolCardState resolversCardState(bool running, const std::optional<NetworkDiagnostics> &diagnostics)
{
    if (running)
        return ToolCardState::running;
    if (!diagnostics)
        return ToolCardState::empty;
    if (knowsAFact(*diagnostics))
        return ToolCardState::result;
    const QList<DnsResolverResult> &resolvers = diagnostics->dnsResolverResults;
    if (resolvers.isEmpty())
        return ToolCardState::lowSample;
    const bool anyAnswered
        = std::any_of(resolvers.begin(), resolvers.end(), [](const DnsResolverResult &r) { return r.success; });
    return anyAnswered ? ToolCardState::result : ToolCardState::error;
}

ToolCardState devicesCardState(bool refreshing, std::optional<bool> supported, bool hasDevices)
{
    if (refreshing)
        return ToolCardState::running;
    if (!supported)
        return ToolCardState::empty;
    if (!*supported)
        return ToolCardState::error;
    return hasDevices ? ToolCardState::result : ToolCardState::lowSample;
}

std::optional<qsizetype> fastestResolver(const QList<DnsResolverResult> &resolvers)
{
    std::optional<qsizetype> fastest;
    for (qsizetype i = 0; i < resolvers.size(); ++i)
        if (resolvers[i].success && (!fastest || resolvers[i].resolutionMs < resolvers[*fastest].resolutionMs))
            fastest = i;
    return fastest;
}

std::optional<double> systemDnsSlowdown(const NetworkDiagnostics &diagnostics)
{
    const std::optional<qsizetype> fastest = fastestResolver(diagnostics.dnsResolverResults);
    if (!diagnostics.dnsResolutionMs || !fastest)
        return std::nullopt;
    const double fastestMs = diagnostics.dnsResolverResults[*fastest].resolutionMs;
    if (!(fastestMs > 0))
        return std::nullopt;
    return *diagnostics.dnsResolutionMs / fastestMs;
}

std::optional<double> resolverBarFraction(const DnsResolverResult &resolver, const QList<DnsResolverResult> &resolvers)
{
    if (!resolver.success)
        return std::nullopt;
    double scale = 1.0;
    for (const DnsResolverResult &other : resolvers)
        if (other.success)
            scale = std::max(scale, other.resolutionMs);
    return std::clamp(resolver.resolutionMs / scale, 0.05, 1.0);
}

namespace {

constexpr int resolverRowHeight = 32;
const QColor slowColor(0xFB923C);
const QColor resolverColor(0x22D3EE);
const QColor silentTrack(0x23232A);

} // namespace

NetworkDiagnosticsView::NetworkDiagnosticsView(QWidget *parent)
    : ResponsiveWidget(parent)
    , _facts(new MetricRow({}, this))
    , _columns { new MetricColumn({}, _facts), new MetricColumn({}, _facts), new MetricColumn({}, _facts),
        new MetricColumn({}, _facts) }
    , _footer(new TextView(LagwardenType::interpretation(), this))
{
    setObjectName(QStringLiteral("investigate-resolvers-body"));
}

void NetworkDiagnosticsView::setDiagnostics(
    const NetworkDiagnostics &diagnostics, const AppLocalizations &strings, bool compact)
{
    _showsFacts = knowsAFact(diagnostics);
    _facts->setVisible(_showsFacts);
    const std::optional<double> slowdown = systemDnsSlowdown(diagnostics);
    const bool slow = slowdown && *slowdown >= 1.5;
    const QString notMeasured = strings.overviewInterpNotMeasured();
    MetricColumnProps dns;
    dns.key = QStringLiteral("investigate-fact-system-dns");
    dns.label = strings.diagnosticsMetricSystemDns();
    if (diagnostics.dnsResolutionMs)
        dns.value = formatMs(*diagnostics.dnsResolutionMs);
    dns.unit = strings.unitMilliseconds();
    dns.interpretation = slow ? strings.diagnosticsInterpSystemDnsSlower(formatFixed(*slowdown, 1))
                              : strings.diagnosticsInterpSystemDnsFine();
    if (slow)
        dns.color = slowColor;
    // The run has ended: a fact without a figure says why, not that it waits to be measured.
    dns.emptyInterpretation = whyNotMeasured(diagnostics, "dns", notMeasured);
    MetricColumnProps interface;
    interface.key = QStringLiteral("investigate-fact-interface");
    interface.label = strings.diagnosticsMetricActiveInterface();
    interface.value = diagnostics.activeInterface;
    interface.interpretation = strings.diagnosticsInterpActiveInterface();
    interface.emptyInterpretation = whyNotMeasured(diagnostics, "route", notMeasured);
    MetricColumnProps mtu;
    mtu.key = QStringLiteral("investigate-fact-mtu");
    mtu.label = strings.diagnosticsMetricMtu();
    if (diagnostics.mtuBytes)
        mtu.value = QString::number(*diagnostics.mtuBytes);
    mtu.interpretation = diagnostics.mtuBytes && *diagnostics.mtuBytes < 1500 ? strings.diagnosticsInterpMtuLow()
                                                                              : strings.diagnosticsInterpMtuStandard();
    mtu.emptyInterpretation = whyNotMeasured(diagnostics, "mtu", notMeasured);
    MetricColumnProps hops;
    hops.key = QStringLiteral("investigate-fact-hops");
    hops.label = strings.diagnosticsMetricHops();
    if (diagnostics.hopCount)
        hops.value = QString::number(*diagnostics.hopCount);
    hops.emptyInterpretation = whyNotMeasured(diagnostics, "traceroute", notMeasured);
    hops.interpretation
        = diagnostics.hopCount ? strings.deskHopCountTo(*diagnostics.hopCount) : *hops.emptyInterpretation;
    const MetricColumnProps columns[] = { dns, interface, mtu, hops };
    for (int i = 0; i < 4; ++i)
        _columns[i]->setProps(columns[i]);
    _facts->setProps({ QStringLiteral("investigate-network-facts"),
        { _columns[0], _columns[1], _columns[2], _columns[3] }, compact, slow ? std::optional<int>(0) : std::nullopt });

    const QList<DnsResolverResult> &resolvers = diagnostics.dnsResolverResults;
    _shown = int(resolvers.size());
    while (_rows.size() < _shown) {
        Row row { new TextView(LagwardenType::listRow(), this), new TrackBar({}, this),
            new TextView(LagwardenType::monoMeta(), this) };
        row.name->setObjectName(QStringLiteral("resolver-name-%1").arg(_rows.size()));
        row.value->setObjectName(QStringLiteral("resolver-value-%1").arg(_rows.size()));
        row.name->setWraps(false);
        row.name->setElides(true);
        row.value->setWraps(false);
        row.value->setAlignment(Qt::AlignRight);
        _rows.append(row);
    }
    for (int i = 0; i < _rows.size(); ++i) {
        const Row &row = _rows[i];
        const bool visible = i < _shown;
        row.name->setVisible(visible);
        row.bar->setVisible(visible);
        row.value->setVisible(visible);
        if (!visible)
            continue;
        const DnsResolverResult &resolver = resolvers[i];
        const std::optional<double> fraction = resolverBarFraction(resolver, resolvers);
        row.name->setText(resolver.resolverName);
        TrackBarProps bar;
        bar.key = QStringLiteral("resolver-bar-%1").arg(i);
        bar.fraction = fraction.value_or(0);
        bar.color = resolverColor;
        if (!fraction)
            bar.trackColor = silentTrack;
        row.bar->setProps(bar);
        row.value->setText(
            fraction ? formatMsWithUnit(resolver.resolutionMs, strings) : QStringLiteral("* * * \u2014"));
    }
    _footer->setVisible(_shown > 0);
    _footer->setText(strings.diagnosticsResolversFooter());
    relayout();
}

int NetworkDiagnosticsView::arrange(int width, bool apply) const
{
    int y = 0;
    if (_showsFacts) {
        const int factsHeight = heightOf(_facts, width);
        if (apply)
            _facts->setGeometry(0, 0, width, factsHeight);
        y = factsHeight + (_shown > 0 ? 18 : 0);
    }
    for (int i = 0; i < _shown; ++i) {
        const Row &row = _rows[i];
        if (apply) {
            const int valueWidth = std::min(width / 4, int(std::ceil(row.value->naturalWidth())) + 8);
            const int nameWidth = std::max(0, std::min(width * 3 / 10, width - valueWidth - 24));
            const int barLeft = nameWidth + 12;
            const int barWidth = std::max(0, width - barLeft - valueWidth - 12);
            const int nameHeight = heightOf(row.name, nameWidth);
            row.name->setGeometry(0, y + (resolverRowHeight - nameHeight) / 2, nameWidth, nameHeight);
            row.bar->setGeometry(barLeft, y + (resolverRowHeight - 4) / 2, barWidth, 4);
            const int valueHeight = heightOf(row.value, valueWidth);
            row.value->setGeometry(
                width - valueWidth, y + (resolverRowHeight - valueHeight) / 2, valueWidth, valueHeight);
        }
        y += resolverRowHeight;
    }
    if (_shown > 0) {
        y += 10;
        const int footerHeight = heightOf(_footer, width);
        if (apply)
            _footer->setGeometry(0, y, width, footerHeight);
        y += footerHeight;
    }
    return y;
}

namespace {

QString deviceIcon(NetworkDeviceKind kind)
{
    switch (kind) {
    case NetworkDeviceKind::computer:
        return QStringLiteral("computer");
    case NetworkDeviceKind::phone:
        return QStringLiteral("smartphone");
    case NetworkDeviceKind::tablet:
        return QStringLiteral("tablet");
    case NetworkDeviceKind::gameConsole:
        return QStringLiteral("sports_esports");
    case NetworkDeviceKind::television:
        return QStringLiteral("tv");
    case NetworkDeviceKind::router:
        return QStringLiteral("router");
    case NetworkDeviceKind::printer:
        return QStringLiteral("print");
    case NetworkDeviceKind::smartHome:
        return QStringLiteral("sensors");
    case NetworkDeviceKind::accessPoint:
    case NetworkDeviceKind::unknown:
        break;
    }
    return QStringLiteral("devices");
}

constexpr int deviceRowHeight = 32;
constexpr int shownDevices = 8;

} // namespace

NetworkDevicesList::NetworkDevicesList(QWidget *parent)
    : ResponsiveWidget(parent)
    , _note(new TextView(LagwardenType::interpretation(), this))
{
    setObjectName(QStringLiteral("investigate-devices-list"));
}

void NetworkDevicesList::setRecords(const QList<InventoryRecord> &records, const AppLocalizations &strings)
{
    _shown = std::min<int>(shownDevices, int(records.size()));
    while (_rows.size() < _shown) {
        Row row { new IconView({}, 18, LagwardenColors::inkMuted, this), new TextView(LagwardenType::listRow(), this),
            new TextView(LagwardenType::monoMeta().withColor(LagwardenColors::inkMuted), this) };
        row.name->setObjectName(QStringLiteral("device-name-%1").arg(_rows.size()));
        row.address->setObjectName(QStringLiteral("device-address-%1").arg(_rows.size()));
        row.name->setWraps(false);
        row.name->setElides(true);
        row.address->setWraps(false);
        row.address->setAlignment(Qt::AlignRight);
        _rows.append(row);
    }
    for (int i = 0; i < _rows.size(); ++i) {
        const bool visible = i < _shown;
        _rows[i].icon->setVisible(visible);
        _rows[i].name->setVisible(visible);
        _rows[i].address->setVisible(visible);
        if (!visible)
            continue;
        const NetworkDevice &device = records[i].device;
        _rows[i].icon->setIcon(AppIcon::outlined(deviceIcon(device.kind)), 18, LagwardenColors::inkMuted);
        _rows[i].name->setText(device.hostname.value_or(device.vendor.value_or(strings.intelKindUnknown())));
        _rows[i].address->setText(device.ip);
    }
    _note->setText(strings.intelDevicesSubtitle());
    relayout();
}

int NetworkDevicesList::arrange(int width, bool apply) const
{
    int y = 0;
    for (int i = 0; i < _shown; ++i) {
        const Row &row = _rows[i];
        if (apply) {
            const int addressWidth = std::min(width / 3, int(std::ceil(row.address->naturalWidth())) + 8);
            const int nameLeft = 30;
            const int nameWidth = std::max(0, width - nameLeft - addressWidth - 12);
            row.icon->setGeometry(0, y + (deviceRowHeight - 18) / 2, 18, 18);
            const int nameHeight = heightOf(row.name, nameWidth);
            row.name->setGeometry(nameLeft, y + (deviceRowHeight - nameHeight) / 2, nameWidth, nameHeight);
            const int addressHeight = heightOf(row.address, addressWidth);
            row.address->setGeometry(
                width - addressWidth, y + (deviceRowHeight - addressHeight) / 2, addressWidth, addressHeight);
        }
        y += deviceRowHeight;
    }
    if (_shown > 0)
        y += 10;
    const int noteHeight = heightOf(_note, width);
    if (apply)
        _note->setGeometry(0, y, width, noteHeight);
    return y + noteHeight;
}

InvestigateSurface::InvestigateSurface(ConnectionTestController *connectionTest, PreferencesController *preferences,
    MonitoringController *monitoring, PathToolsController *pathTools, AccountController *account, GoToTarget go,
    QString siteUrl, QWidget *parent)
    : QWidget(parent)
    , _connectionTest(connectionTest)
    , _preferences(preferences)
    , _siteUrl(std::move(siteUrl))
    , _monitoring(monitoring)
    , _pathTools(pathTools)
    , _account(account)
    , _go(std::move(go))
    , _body(new SurfaceBody(this))
    , _statusRow(new ViewStack(this))
    , _status(new ToolStatusLine({}, _statusRow))
    , _stop(new SecondaryAction({}, _status))
    , _copySupport(new SecondaryAction({}, _status))
    , _targetControls(new ViewLine(12, _statusRow))
    , _presets(new QComboBox(_targetControls))
    , _custom(new QLineEdit(_targetControls))
    , _targetProblem(new TextView(LagwardenType::interpretation().withColor(QColor(0xFB923C)), _statusRow))
    , _runNotice(new ViewLine(12, _statusRow))
    , _runNoticeText(new TextView(LagwardenType::interpretation(), _runNotice))
    , _runNoticeAction(new SecondaryAction({}, _runNotice))
    , _marks(new ViewLine(12, _statusRow))
    , _markSymptom(new SecondaryAction({}, _marks))
    , _runLoad(new SecondaryAction({}, _marks))
    , _card(new PathTraceCard(this))
    , _resolvers(new ToolCard({}, this))
    , _diagnosticsView(new NetworkDiagnosticsView(this))
    , _devices(new ToolCard({}, this))
    , _deviceList(new NetworkDevicesList(this))
    , _moreTools(new ViewStack(this))
    , _moreToolsHeader(new ClickableHeader([this] { _toggleMoreTools(); }, _moreTools))
    , _moreToolsTitle(new TextView(LagwardenType::panelTitle(), _moreToolsHeader))
    , _moreToolsBadge(new TextView(LagwardenType::monoLabel().withColor(LagwardenColors::accent), _moreToolsHeader))
    , _moreToolsIcon(new IconView({}, 20, LagwardenColors::inkMuted, _moreToolsHeader))
    , _ecnCheck(new EcnCheckPanel(_moreTools))
    , _queueLocator(new QueueLocatorPanel(_moreTools))
    , _networkQuality(new NetworkQualityPanel(_moreTools))
    , _routerCheck(new RouterCheckPanel(_moreTools))
    , _history(new PathHistoryPanel(this))
{
    setObjectName(QStringLiteral("investigate-surface"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_body);

    // Shown only once a container adopts them.
    for (QWidget *later : std::initializer_list<QWidget *> { _stop, _copySupport, _diagnosticsView, _deviceList,
             _history, _ecnCheck, _queueLocator, _networkQuality, _routerCheck })
        later->hide();
    _statusRow->setObjectName(QStringLiteral("investigate-status-row"));
    _presets->setObjectName(QStringLiteral("investigate-target-suggestions"));
    _presets->setStyleSheet(fieldStyle);
    _presets->setMinimumWidth(200);
    connect(_presets, &QComboBox::activated, this, [this](int index) {
        const QString chosen = _presets->itemText(index);
        if (chosen.isEmpty())
            return;
        _preset = chosen;
        _refresh();
    });
    _custom->setObjectName(QStringLiteral("investigate-target-custom"));
    _custom->setStyleSheet(fieldStyle);
    _custom->setMinimumWidth(260);
    // Enter in the field traces, as the button does; a changed text takes back what was said of the old one.
    connect(_custom, &QLineEdit::returnPressed, this, [this] {
        if (_pathTools && !pathMonitorActive(_pathTools->pathMonitor()))
            _startTrace();
    });
    connect(_custom, &QLineEdit::textChanged, this, [this] { _refreshTargetProblem(appStrings(this)); });
    _targetProblem->setObjectName(QStringLiteral("investigate-target-problem"));
    _runNotice->setObjectName(QStringLiteral("investigate-run-notice"));
    _runNoticeText->setObjectName(QStringLiteral("investigate-run-notice-text"));
    _runNotice->setViews({ _runNoticeText, _runNoticeAction });
    _targetControls->setObjectName(QStringLiteral("investigate-target-controls"));
    _targetControls->setViews({ _presets, _custom });
    _marks->setObjectName(QStringLiteral("investigate-marks"));
    _marks->setViews({ _markSymptom, _runLoad });
    _statusRow->setViews(
        { { _status, 0 }, { _targetControls, 16 }, { _targetProblem, 8 }, { _runNotice, 14 }, { _marks, 14 } });

    static_cast<ClickableHeader *>(_moreToolsHeader)->setViews(_moreToolsIcon, _moreToolsTitle, _moreToolsBadge);
    _moreToolsHeader->setObjectName(QStringLiteral("investigate-more-tools-header"));
    _moreTools->setObjectName(QStringLiteral("investigate-more-tools"));
    _moreToolsBadge->setWraps(false);
    _moreToolsTitle->setWraps(false);

    // The controller notifies after every probe round while the monitor runs: the screen refreshes in place.
    ScreenBinding *binding = bindScreen(this, pathTools, [this] { _refresh(); });
    binding->follow(connectionTest);
    binding->follow(preferences);
    // The account notifies when a run's upload has ended: the card says when it was reported.
    if (account)
        binding->follow(account);
}

QStringList InvestigateSurface::_suggestions() const
{
    return _pathTools ? _pathTools->pathMonitorTargets() : QStringList();
}

QString InvestigateSurface::target() const
{
    return investigateTarget(_custom->text(), _preset, _suggestions());
}

void InvestigateSurface::_startTrace()
{
    if (!_pathTools)
        return;
    // The new run takes the card's place.
    _opened.reset();
    detach(_pathTools->startPathMonitor(target()), QStringLiteral("path monitor start"));
}

std::shared_ptr<const PathRun> InvestigateSurface::shownRun() const
{
    if (const std::shared_ptr<const PathRun> opened = _opened.lock())
        return opened;
    if (!_pathTools)
        return nullptr;
    if (std::shared_ptr<const PathRun> active = _pathTools->activePathRun())
        return active;
    if (std::shared_ptr<const PathRun> ended = _pathTools->lastEndedPathRun())
        return ended;
    return _pathTools->interruptedPathRun();
}

void InvestigateSurface::openEarlierRun(const std::shared_ptr<const PathRun> &run)
{
    _opened = run;
    _refresh();
}

void InvestigateSurface::_goToFix()
{
    if (_go)
        _go(DesktopTarget { DesktopSection::fix, DesktopPanel::boost });
}

void InvestigateSurface::_toggleMoreTools()
{
    _moreToolsOpen = !_moreToolsOpen;
    _refresh();
}

void InvestigateSurface::_refresh()
{
    if (!_connectionTest || !_pathTools)
        return;
    const AppLocalizations strings = appStrings(this);
    const PathMonitorService &monitor = _pathTools->pathMonitor();
    const bool compact = _preferences && _preferences->compactLayout();
    const bool monitoring = pathMonitorActive(monitor);
    const Instant now = _pathTools->clock().now();
    const std::shared_ptr<const PathRun> active = _pathTools->activePathRun();
    const std::shared_ptr<const PathRun> run = shownRun();
    const bool showsActive = run && run == active;
    const std::shared_ptr<const PathReading> reading = _pathTools->pathReading(run);

    PathTraceCardProps card;
    card.run = run;
    card.reading = reading;
    card.monitorActive = active && showsActive;
    card.tracingRoute = showsActive && monitor.isDiscovering();
    card.sweptTtls = showsActive ? monitor.sweptTtls() : 0;
    card.sweepMaxTtl = monitor.sweepMaxTtl();
    card.compact = compact;
    // A finished run is drawn as it ended.
    card.now = run && run->endedAt ? *run->endedAt : now;
    if (const RemoteWindowUploadService *remoteWindow = _account ? _account->remoteWindow() : nullptr)
        card.reportedAt = remoteWindow->lastUploadAt();
    if (!active)
        card.onTrace = [this] { _startTrace(); };
    card.onGoToFix = [this] { _goToFix(); };
    _card->setCardProps(card);
    _refreshStatus(strings, monitoring, now, run.get(), reading->verdict);
    _refreshRunNotice(strings, run);
    _refreshTargets(monitoring);

    ToolCardProps resolvers;
    resolvers.key = QStringLiteral("investigate-resolvers");
    resolvers.title = strings.diagnosticsResolversTitle();
    resolvers.subtitle = strings.deskInvestigateResolversQuestion();
    resolvers.actionLabel = strings.deskRunDiagnostics();
    // What a run of up to a minute has done so far, not a bare spinner.
    resolvers.runningText = strings.deskDiagnosticsChecksDone(int(_pathTools->diagnosticChecksDone().size()), 4);
    resolvers.emptyText = strings.diagnosticsBodyNotRun();
    resolvers.lowSampleText = strings.deskInvestigateResolversLowSample();
    resolvers.errorText = strings.deskInvestigateResolversError();
    const std::optional<NetworkDiagnostics> &diagnostics = _pathTools->diagnostics();
    resolvers.state = resolversCardState(_pathTools->isRunningDiagnostics(), diagnostics);
    if (!_pathTools->isRunningDiagnostics())
        resolvers.onAction = [this] { detach(_pathTools->runDiagnostics(), QStringLiteral("diagnostics")); };
    if (diagnostics)
        _diagnosticsView->setDiagnostics(*diagnostics, strings, compact);
    resolvers.resultBody = _diagnosticsView;
    _resolvers->setProps(resolvers);

    ToolCardProps devices;
    devices.key = QStringLiteral("investigate-devices");
    devices.title = strings.intelDevicesTitle();
    devices.subtitle = strings.deskInvestigateDevicesQuestion();
    devices.actionLabel = strings.memoryRefresh();
    devices.runningText = strings.deskInvestigateRefreshing();
    devices.emptyText = strings.intelDevicesSubtitle();
    devices.lowSampleText = strings.deskInvestigateDevicesLowSample();
    devices.errorText = strings.intelDevicesUnsupported();
    const QList<InventoryRecord> &records = _pathTools->networkDevices();
    // Until the first reading has ended (and given the network its identifier) support is not known.
    const std::optional<bool> supported
        = _pathTools->lastNetworkId() ? std::optional<bool>(_pathTools->deviceInventorySupported()) : std::nullopt;
    devices.state = devicesCardState(_pathTools->isRefreshingDevices(), supported, !records.isEmpty());
    if (!_pathTools->isRefreshingDevices())
        devices.onAction = [this] { detach(_pathTools->refreshNetworkDevices(), QStringLiteral("device refresh")); };
    _deviceList->setRecords(records, strings);
    devices.resultBody = _deviceList;
    _devices->setProps(devices);

    _moreToolsIcon->setIcon(
        AppIcon::outlined(_moreToolsOpen ? QStringLiteral("expand_less") : QStringLiteral("expand_more")), 20,
        LagwardenColors::inkMuted);
    _moreToolsTitle->setText(strings.deskInvestigateMoreTools());
    _moreToolsBadge->setText(strings.deskBetaBadge().toUpper());
    QList<std::pair<QWidget *, int>> tools { { _moreToolsHeader, 0 } };
    if (_moreToolsOpen) {
        // The tools run toward the target as it is when their button is pressed.
        QPointer<InvestigateSurface> self(this);
        const auto toolTarget = [self] { return self ? self->target() : QString(); };
        _ecnCheck->setProps(ecnCheckPanelProps(_pathTools, compact, _siteUrl, toolTarget));
        _queueLocator->setProps(queueLocatorPanelProps(_pathTools, compact, toolTarget));
        _networkQuality->setProps(networkQualityPanelProps(_pathTools, compact));
        _routerCheck->setProps(routerCheckPanelProps(_pathTools, compact));
        tools.append({ { _ecnCheck, 14 }, { _queueLocator, 14 }, { _networkQuality, 14 }, { _routerCheck, 14 } });
    }
    _moreTools->setViews(tools);

    const std::vector<std::shared_ptr<const PathRun>> history = _pathTools->pathRunHistory();
    QPointer<PathToolsController> readings = _pathTools;
    _history->setRuns(
        history, strings,
        [readings](const std::shared_ptr<const PathRun> &earlier) -> std::shared_ptr<const PathReading> {
            return readings ? readings->pathReading(earlier) : std::make_shared<const PathReading>();
        },
        [this](const std::shared_ptr<const PathRun> &earlier) { openEarlierRun(earlier); });

    QList<SurfaceRow> rows { { _statusRow, std::nullopt }, { _card, run ? std::optional<double>(360) : std::nullopt },
        { _resolvers, std::nullopt }, { _devices, std::nullopt }, { _moreTools, std::nullopt } };
    if (!history.empty())
        rows.append({ _history, std::nullopt });
    _body->setProps({ QStringLiteral("investigate"), rows, compact });
}

void InvestigateSurface::_refreshStatus(
    const AppLocalizations &strings, bool active, Instant now, const PathRun *shown, const PathVerdict &verdict)
{
    const PathMonitorService &monitor = _pathTools->pathMonitor();
    const std::shared_ptr<const PathRun> run = _pathTools->activePathRun();
    ToolStatusLineProps status;
    status.key = QStringLiteral("investigate-status");
    status.text = investigateStatusSentence(strings, shown, verdict);
    status.actionLabel = strings.deskInvestigateTracePath();
    status.onAction = [this] { _startTrace(); };
    if (active) {
        if (monitor.isDiscovering() && monitor.sweptTtls() > 0)
            status.busyLabel = strings.deskPathTracingHops(monitor.sweptTtls(), monitor.sweepMaxTtl());
        else if (monitor.isDiscovering() || !run)
            status.busyLabel = strings.deskPathTracing();
        else
            status.busyLabel = strings.deskPathRunning(
                run->target, pathDurationText(strings, run->startedAt.microsecondsTo(now) / 1'000'000));
    }
    if (active) {
        _stop->setProps({ QStringLiteral("investigate-stop"), strings.deskPathStop(), std::nullopt,
            [this] { detach(_pathTools->stopPathMonitor(), QStringLiteral("path monitor stop")); }, 44 });
        status.trailing = _stop;
    } else if (_pathTools->diagnostics()) {
        _copySupport->setProps({ QStringLiteral("investigate-copy-support"), strings.diagnosticsActionCopyForSupport(),
            std::nullopt, [this] { _copyForSupport(); }, 44 });
        status.trailing = _copySupport;
    }
    _status->setProps(status);
}

void InvestigateSurface::_refreshRunNotice(const AppLocalizations &strings, const std::shared_ptr<const PathRun> &shown)
{
    QString text;
    std::optional<SecondaryActionProps> action;
    const auto clock = [](Instant at) { return formatClock(at.toDateTimeLocal()); };
    if (shown && shown == _opened.lock()) {
        text = strings.deskPathEarlierRun(
            shown->target, clock(shown->startedAt), clock(shown->endedAt.value_or(shown->startedAt)));
        action
            = SecondaryActionProps { QStringLiteral("investigate-close-run"), strings.deskPathCloseRun(), std::nullopt,
                  [this] {
                      _opened.reset();
                      _refresh();
                  },
                  44 };
    } else if (shown && shown == _pathTools->interruptedPathRun()) {
        text = strings.deskPathStoppedOnClose(shown->target, clock(shown->endedAt.value_or(shown->startedAt)));
        action = SecondaryActionProps { QStringLiteral("investigate-resume"), strings.deskPathResume(),
            AppIcon::outlined(QStringLiteral("play_arrow")),
            [this] {
                _opened.reset();
                detach(_pathTools->resumeInterruptedPathRun(), QStringLiteral("path monitor resume"));
            },
            44 };
    } else if (shown && shown->endedAt && shown == _pathTools->lastEndedPathRun()) {
        text = strings.deskPathStoppedAt(clock(*shown->endedAt),
            pathDurationText(strings, shown->startedAt.microsecondsTo(*shown->endedAt) / 1'000'000));
    }
    _runNoticeText->setText(text);
    if (action)
        _runNoticeAction->setProps(*action);
    _runNoticeAction->setVisible(action.has_value());
    _runNotice->setVisible(!text.isEmpty());
}

void InvestigateSurface::_refreshTargetProblem(const AppLocalizations &strings)
{
    if (!_pathTools)
        return;
    // Said while the text it was said of is still the target.
    const std::optional<PathToolsController::RefusedTarget> &refused = _pathTools->refusedPathTarget();
    const bool shown = refused && refused->target == target();
    _targetProblem->setText(shown ? pathTargetProblemText(strings, refused->problem) : QString());
    if (shown == _targetProblem->isHidden())
        _targetProblem->setVisible(shown);
}

void InvestigateSurface::_copyForSupport()
{
    if (!_pathTools || !_pathTools->diagnostics())
        return;
    const AppLocalizations strings = appStrings(this);
    QGuiApplication::clipboard()->setText(supportCopyText(strings, *_pathTools->diagnostics()));
    MessageBar::of(this)->showMessage(strings.diagnosticsCopiedToClipboard());
}

void InvestigateSurface::_refreshTargets(bool active)
{
    const AppLocalizations strings = appStrings(this);
    const QStringList suggestions = _suggestions();
    QStringList shown;
    for (int i = 0; i < _presets->count(); ++i)
        shown.append(_presets->itemText(i));
    if (shown != suggestions) {
        _presets->clear();
        _presets->addItems(suggestions);
    }
    // A chosen suggestion that has left the list shows no entry; the tools still use it.
    _presets->setCurrentIndex(_preset ? int(suggestions.indexOf(*_preset)) : 0);
    _presets->setEnabled(!active);
    _custom->setPlaceholderText(strings.deskPathCustomTarget());
    _custom->setAccessibleName(strings.deskPathCustomTarget());
    _custom->setEnabled(!active);
    _refreshTargetProblem(strings);

    const std::shared_ptr<const PathRun> run = _pathTools->activePathRun();
    const bool probing = run && _pathTools->pathMonitor().isMonitoring();
    _markSymptom->setProps({ QStringLiteral("investigate-mark-symptom"), strings.deskPathMarkSymptom(),
        AppIcon::outlined(QStringLiteral("flag")),
        [this] {
            if (_monitoring)
                detach(_monitoring->markSymptom(), QStringLiteral("symptom mark"));
        },
        44, false, true });
    _runLoad->setProps(
        { QStringLiteral("investigate-run-load"), strings.deskPathRunLoad(), AppIcon::outlined(QStringLiteral("speed")),
            _connectionTest->isTesting()
                ? std::function<void()>()
                : [this] { detach(_connectionTest->runConnectionTest(), QStringLiteral("load test")); },
            44, false, true });
    _marks->setVisible(probing);
}

} // namespace lagwarden
