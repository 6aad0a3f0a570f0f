#include "ui/desktop/gaming/gaming_session_detail.h"

#include <algorithm>
#include <cmath>

#include <QUrl>

#include "core/number_format.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "models/gaming/game_definition.h"
#include "models/home/latency_spike.h"
#include "services/gaming/public_address_filter.h"
#include "ui/design_system/charts/timeline_chart.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/controls/toggle_with_consequence.h"
#include "ui/design_system/panels/dashed_placeholder.h"
#include "ui/design_system/panels/detail_block.h"
#include "ui/design_system/panels/detail_row.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/icon_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/gaming/gaming_surface.h"
#include "ui/desktop/investigate/path_tool_parts.h"
#include "ui/desktop/surface_layouts.h"

namespace lagwarden::gaming {

namespace {

constexpr int timeColumn = 52;
constexpr int recentPingColumn = 60;
constexpr int recentSpikeColumn = 44;
constexpr int pauseIconSize = 14;

QString pauseIconName(SuspendCategory category)
{
    switch (category) {
    case SuspendCategory::cloudSync:
        return QStringLiteral("cloud_sync");
    case SuspendCategory::windowsUpdate:
        return QStringLiteral("system_update");
    case SuspendCategory::communication:
        return QStringLiteral("chat");
    case SuspendCategory::gamePlatform:
        return QStringLiteral("sports_esports");
    case SuspendCategory::searchIndexing:
        break;
    }
    return QStringLiteral("search");
}

QString clockOf(Instant at)
{
    return formatClock(at.toDateTimeLocal());
}

TextView *oneLine(const QString &key, const TextStyle &style, QWidget *parent, bool elides = false)
{
    TextView *view = textView(key, style, parent);
    view->setWraps(false);
    view->setElides(elides);
    return view;
}

// The tags of a server line, joined by " · ".
QString serverTags(const AppLocalizations &strings, const SessionServerSummary &server, bool isGameServer)
{
    QStringList tags { server.protocol.toUpper() };
    if (server.replies > 0) {
        if (server.method == QLatin1String("tcpConnect"))
            tags.append(strings.deskGameServerMethodHandshake());
        else if (server.isNearHop() && server.hopAddress)
            tags.append(strings.deskGameServerMethodNearHop(*server.hopAddress));
        else
            tags.append(strings.deskGameServerMethodPing());
    }
    if (const std::optional<QString> owner = knownNetworkOwner(server.address))
        tags.append(*owner);
    if (isGameServer)
        tags.append(strings.deskGameServerRoleGame());
    else if (isWebPort(server.port))
        tags.append(strings.deskGameServerRoleWeb());
    return tags.join(QStringLiteral(" · "));
}

} // namespace

QString _gameName(const GamingSessionReport &report)
{
    if (const GameDefinition *game = knownGameById(report.gameId))
        return game->name;
    return report.gameName;
}

int _spikeCount(const GamingSessionReport &report)
{
    if (const std::optional<SessionServerSummary> server = report.gameServer())
        return server->spikeCount();
    return report.latencySpikeCount;
}

QString _formatSessionDuration(const AppLocalizations &strings, qint64 seconds)
{
    const qint64 hours = seconds / 3600;
    const qint64 minutes = ((seconds / 60) % 60 + 60) % 60;
    if (hours >= 1)
        return strings.durationHoursMinutes(QString::number(hours), QString::number(minutes));
    return strings.durationMinutes(QString::number(minutes));
}

QList<int> _spikeIndices(const QList<SessionPingSnapshot> &points, double baselineMs)
{
    if (points.isEmpty() || !(baselineMs > 0))
        return {};
    QList<int> indices;
    for (int i = 0; i < points.size(); ++i) {
        if (points[i].latencyMs > latencySpikeThresholdMs(baselineMs))
            indices.append(i);
    }
    std::stable_sort(
        indices.begin(), indices.end(), [&points](int a, int b) { return points[a].latencyMs > points[b].latencyMs; });
    if (indices.size() > maxSpikeMarks)
        indices.resize(maxSpikeMarks);
    return indices;
}

QList<TimelineEvent> _spikeEvents(const QList<SessionPingSnapshot> &points, double baselineMs)
{
    QList<TimelineEvent> events;
    const qsizetype last = points.size() - 1;
    for (const int index : _spikeIndices(points, baselineMs))
        events.append(
            { last > 0 ? double(index) / double(last) : 0.0, points[index].latencyMs, LagwardenColors::caution });
    return events;
}

ChartSource _chartSourceOf(const GamingSessionReport &report)
{
    const std::optional<SessionServerSummary> server = report.gameServer();
    if (server && server->timeline.size() >= 2)
        return { server->timeline, server->averageLatencyMs, server };
    return { report.pingTimeline, report.avgLatencyMs, std::nullopt };
}

int _serverRank(const SessionServerSummary &server, const std::optional<SessionServerSummary> &gameServer)
{
    if (gameServer && server == *gameServer)
        return 0;
    return isWebPort(server.port) ? 2 : 1;
}

QList<SessionServerSummary> _orderedServers(const QList<SessionServerSummary> &servers)
{
    const std::optional<SessionServerSummary> gameServer = GamingSessionReport::pickGameServer(servers);
    QList<SessionServerSummary> ordered = servers;
    std::stable_sort(ordered.begin(), ordered.end(), [&gameServer](const auto &a, const auto &b) {
        return _serverRank(a, gameServer) < _serverRank(b, gameServer);
    });
    return ordered;
}

int _lossPercent(const SessionServerSummary &server)
{
    if (server.samples <= 0)
        return 0;
    return int(roundHalfAwayFromZero(double(server.samples - server.replies) * 100.0 / double(server.samples)));
}

QColor _liveFigureColor(double latencyMs)
{
    if (latencyMs < 40)
        return LagwardenColors::good;
    if (latencyMs <= 80)
        return LagwardenColors::caution;
    return LagwardenColors::attention;
}

QColor _readinessColor(int score)
{
    if (score >= 80)
        return LagwardenColors::good;
    if (score >= 60)
        return LagwardenColors::caution;
    return LagwardenColors::attention;
}

QUrl portForwardingUrl(const QString &siteUrl)
{
    return sitePageUrl(siteUrl, QStringLiteral("/tools/port-forwarding"));
}

SessionDetailCells::SessionDetailCells(const QString &key, int gap, QWidget *parent)
    : ResponsiveWidget(parent)
    , _gap(gap)
{
    setObjectName(key);
}

void SessionDetailCells::setCells(const QList<Cell> &cells)
{
    _cells = cells;
    for (const Cell &cell : _cells)
        adopt(this, cell.view);
    relayout();
}

int SessionDetailCells::arrange(int width, bool apply) const
{
    QList<int> widths;
    int fixed = 0;
    int flexCount = 0;
    for (const Cell &cell : _cells) {
        int w = cell.width;
        if (w == natural) {
            const auto *text = qobject_cast<const TextView *>(cell.view);
            w = text ? int(std::ceil(text->naturalWidth())) : preferredWidthOf(cell.view);
        }
        widths.append(w);
        if (w == flex)
            ++flexCount;
        else
            fixed += w;
    }
    const int gaps = _cells.isEmpty() ? 0 : _gap * int(_cells.size() - 1);
    const int left = std::max(0, width - fixed - gaps);
    for (int &w : widths) {
        if (w == flex)
            w = flexCount ? left / flexCount : 0;
    }
    int line = 0;
    for (int i = 0; i < _cells.size(); ++i)
        line = std::max(line, heightOf(_cells[i].view, widths[i]));
    if (apply) {
        int x = 0;
        for (int i = 0; i < _cells.size(); ++i) {
            const int h = heightOf(_cells[i].view, widths[i]);
            _cells[i].view->setGeometry(x, (line - h) / 2, widths[i], h);
            x += widths[i] + _gap;
        }
    }
    return line;
}

ChartRow::ChartRow(QWidget *viewParent)
    : QObject(viewParent)
    , _block(new DetailBlock({}, viewParent))
    , _chart(new TimelineChart({}, viewParent))
    , _placeholder(
          new DashedPlaceholder({ QStringLiteral("gaming-chart-placeholder"), double(chartHeight) }, viewParent))
{
    _chart->hide();
    _placeholder->hide();
    _block->hide();
}

void ChartRow::refresh(const std::optional<GamingSessionReport> &report)
{
    const AppLocalizations strings = appStrings(_block);
    DetailBlockProps props { QStringLiteral("gaming-chart"), strings.gamingChartTitle(), _placeholder, std::nullopt,
        std::nullopt, nullptr };
    if (report) {
        const ChartSource source = _chartSourceOf(*report);
        if (!source.server)
            props.title = strings.gamingChartTitleBaseline();
        else if (source.server->isNearHop())
            props.title = strings.gamingChartTitleNearHop(source.server->display());
        else
            props.title = strings.gamingChartTitleGameServer(source.server->display());
        props.meta = strings.gamingChartMeta(source.points.size());
        if (source.points.size() >= 2) {
            TimelineChartProps chart;
            chart.key = QStringLiteral("gaming-chart-line");
            for (const SessionPingSnapshot &point : source.points)
                chart.values.append(point.latencyMs);
            chart.color = LagwardenColors::good;
            chart.height = chartHeight;
            chart.events = _spikeEvents(source.points, source.baselineMs);
            chart.axisLabels = { clockOf(report->startedAt), clockOf(report->endedAt) };
            chart.gridLines = 3;
            chart.unit = strings.unitMilliseconds();
            _chart->setProps(chart);
            props.child = _chart;
        }
    }
    if (props.child != _chart)
        _chart->hide();
    if (props.child != _placeholder)
        _placeholder->hide();
    _block->setProps(props);
}

Detail::Detail(QWidget *viewParent, std::function<void()> turnOn, std::function<void(const QUrl &)> openUrl)
    : QObject(viewParent)
    , _parent(viewParent)
    , _turnOn(std::move(turnOn))
    , _openUrl(std::move(openUrl))
{
    QWidget *parent = viewParent;
    const QList<QWidget *> before = parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
    _row = new DetailRow({}, parent);

    _timeline = new DetailBlock({}, parent);
    _timelineBody = new ViewStack(parent);
    _timelineBody->setObjectName(QStringLiteral("gaming-timeline-rows"));
    _timelineFooter = textView(QStringLiteral("gaming-timeline-footer"), LagwardenType::interpretation(), parent);

    _servers = new DetailBlock({}, parent);
    _serversBody = new ViewStack(parent);
    _serversBody->setObjectName(QStringLiteral("gaming-servers-rows"));
    _serversSentence = textView(QStringLiteral("gaming-servers-sentence"), LagwardenType::interpretation(), parent);
    _ports = textView(QStringLiteral("gaming-servers-ports"), LagwardenType::monoValue(), parent);
    _portsNote = textView(QStringLiteral("gaming-servers-ports-note"), LagwardenType::interpretation(), parent);
    _portGuide = new SecondaryAction({}, parent);
    _turnOnAction = new SecondaryAction({}, parent);
    _serversFooter = textView(QStringLiteral("gaming-servers-footer"), LagwardenType::interpretation(), parent);

    _pause = new DetailBlock({}, parent);
    _pauseBody = new ViewStack(parent);
    _pauseToggle = new ToggleWithConsequence({}, parent);
    _pauseNone = textView(QStringLiteral("gaming-pause-none"), LagwardenType::interpretation(), parent);

    _recent = new DetailBlock({}, parent);
    _recentBody = new ViewStack(parent);
    _recentBody->setObjectName(QStringLiteral("gaming-recent-rows"));
    _recentNone = textView(QStringLiteral("gaming-recent-none"), LagwardenType::interpretation(), parent);

    // Nothing shows until a block takes it.
    for (QWidget *view : parent->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!before.contains(view))
            view->hide();
    }
}

SessionDetailCells *Detail::_line(QList<SessionDetailCells *> &lines, const QString &key, int index, int gap)
{
    while (lines.size() <= index) {
        auto *line = new SessionDetailCells(key + QString::number(lines.size()), gap, _parent);
        line->hide();
        lines.append(line);
    }
    return lines[index];
}

void Detail::refresh(const DetailInputs &inputs)
{
    _refreshTimeline(inputs);
    _refreshServers(inputs);
    _refreshPause(inputs);
    _refreshRecent(inputs);
    _row->setProps({ QStringLiteral("gaming-detail"), { _timeline, _servers, _pause, _recent }, {}, inputs.compact });
}

void Detail::_refreshTimeline(const DetailInputs &inputs)
{
    const AppLocalizations strings = appStrings(_row);
    QList<std::pair<QWidget *, int>> rows;
    if (!inputs.report) {
        _timelineFooter->setText(strings.overviewInterpNotMeasured());
        _timelineBody->setViews({ { _timelineFooter, 0 } });
        _timeline->setProps({ QStringLiteral("gaming-timeline"), strings.gamingTimelineTitle(), _timelineBody,
            std::nullopt, std::nullopt, nullptr });
        return;
    }
    const GamingSessionReport &report = *inputs.report;
    const qsizetype first = std::max<qsizetype>(0, report.pingTimeline.size() - timelineRows);
    int index = 0;
    const auto line = [&](const QString &time, const QString &text) {
        SessionDetailCells *cells = _line(_timelineLines, QStringLiteral("gaming-timeline-row-"), index++, 0);
        auto *timeView = cells->findChild<TextView *>(QStringLiteral("time"), Qt::FindDirectChildrenOnly);
        auto *textCell = cells->findChild<TextView *>(QStringLiteral("text"), Qt::FindDirectChildrenOnly);
        if (!timeView) {
            timeView = oneLine(QStringLiteral("time"), LagwardenType::monoMeta(), cells);
            textCell = oneLine(QStringLiteral("text"), LagwardenType::monoValue(), cells, true);
            cells->setCells({ { timeView, timeColumn }, { textCell, SessionDetailCells::flex } });
        }
        timeView->setText(time);
        textCell->setText(text);
        rows.append({ cells, rows.isEmpty() ? 0 : 8 });
    };
    for (qsizetype i = first; i < report.pingTimeline.size(); ++i) {
        const SessionPingSnapshot &point = report.pingTimeline[i];
        line(clockOf(report.startedAt.addSeconds(point.secondsFromStart)),
            strings.gamingTimelinePing(formatLatencyMs(point.latencyMs)) + QLatin1Char(' ')
                + strings.unitMilliseconds());
    }
    line(clockOf(report.endedAt), strings.gamingSessionEnded());
    for (int i = index; i < _timelineLines.size(); ++i)
        _timelineLines[i]->hide();
    _timelineBody->setViews(rows);
    _timelineFooter->setText(strings.gamingExitNotClassified());
    _timeline->setProps({ QStringLiteral("gaming-timeline"), strings.gamingTimelineTitle(), _timelineBody, std::nullopt,
        std::nullopt, _timelineFooter });
}

void Detail::_refreshServers(const DetailInputs &inputs)
{
    const AppLocalizations strings = appStrings(_row);
    DetailBlockProps props { QStringLiteral("gaming-servers"), strings.deskGameServerSessionTitle(), _serversBody,
        std::nullopt, std::nullopt, nullptr };
    QList<std::pair<QWidget *, int>> rows;
    int used = 0;
    const auto finish = [&] {
        for (int i = used; i < _serverLines.size(); ++i)
            _serverLines[i]->hide();
        _serversBody->setViews(rows);
        if (props.footer != _turnOnAction)
            _turnOnAction->hide();
        if (props.footer != _serversFooter)
            _serversFooter->hide();
        _servers->setProps(props);
    };
    if (!inputs.consentGranted) {
        _serversSentence->setText(strings.deskGameServerDiscoveryOff());
        rows.append({ _serversSentence, 0 });
        _turnOnAction->setProps(
            { QStringLiteral("gaming-servers-turn-on"), strings.deskGameServerTurnOn(), std::nullopt, _turnOn, 44 });
        props.footer = _turnOnAction;
        finish();
        return;
    }
    QList<SessionServerSummary> servers;
    if (inputs.sessionActive)
        servers = inputs.liveServers;
    else if (inputs.report)
        servers = inputs.report->servers;
    const QList<ObservedLocalPort> ports = inputs.sessionActive ? inputs.localPorts : QList<ObservedLocalPort> {};
    if (servers.isEmpty() && ports.isEmpty()) {
        _serversSentence->setText(inputs.sessionActive || inputs.report ? strings.deskGameServerNoneFound()
                                                                        : strings.overviewInterpNotMeasured());
        rows.append({ _serversSentence, 0 });
        finish();
        return;
    }
    if (!ports.isEmpty()) {
        QStringList texts;
        for (const ObservedLocalPort &port : ports)
            texts.append(port.display());
        _ports->setText(strings.deskGameServerObservedPorts(texts.join(QStringLiteral(", "))));
        _portsNote->setText(strings.deskGameServerObservedPortsNote());
        const std::function<void(const QUrl &)> open = _openUrl;
        _portGuide->setProps(
            { QStringLiteral("gaming-port-forwarding-guide"), strings.deskGamePortForwardingGuide(), std::nullopt,
                [open, site = inputs.siteUrl] {
                    const QUrl url = portForwardingUrl(site);
                    if (open && !url.isEmpty())
                        open(url);
                },
                44 });
        rows.append({ _ports, 0 });
        rows.append({ _portsNote, 6 });
        rows.append({ _portGuide, 10 });
    } else {
        _ports->hide();
        _portsNote->hide();
        _portGuide->hide();
    }
    const std::optional<SessionServerSummary> gameServer = GamingSessionReport::pickGameServer(servers);
    for (const SessionServerSummary &server : _orderedServers(servers)) {
        const bool isGame = gameServer && server == *gameServer;
        SessionDetailCells *cells = _line(_serverLines, QStringLiteral("gaming-server-"), used++, 10);
        auto *left = cells->findChild<ViewStack *>(QStringLiteral("left"), Qt::FindDirectChildrenOnly);
        if (!left) {
            left = new ViewStack(cells);
            left->setObjectName(QStringLiteral("left"));
            auto *display = textView(QStringLiteral("display"), LagwardenType::monoMeta(), left);
            display->setElides(true);
            display->setMaxLines(1);
            auto *tags = textView(QStringLiteral("tags"), LagwardenType::monoMeta(), left);
            left->setViews({ { display, 0 }, { tags, 4 } });
            auto *value = oneLine(QStringLiteral("value"), LagwardenType::monoValue(), cells);
            value->setAlignment(Qt::AlignRight);
            cells->setCells({ { left, SessionDetailCells::flex }, { value, SessionDetailCells::natural } });
        }
        auto *display = left->findChild<TextView *>(QStringLiteral("display"));
        auto *tags = left->findChild<TextView *>(QStringLiteral("tags"));
        auto *value = cells->findChild<TextView *>(QStringLiteral("value"), Qt::FindDirectChildrenOnly);
        display->setText(server.display());
        display->setTextStyle(
            isGame ? LagwardenType::monoMeta().withColor(LagwardenColors::ink) : LagwardenType::monoMeta());
        tags->setText(serverTags(strings, server, isGame));
        tags->setTextStyle(
            LagwardenType::monoMeta().withColor(isGame ? LagwardenColors::good : LagwardenColors::inkIcon));
        if (server.replies > 0) {
            const double latency = inputs.sessionActive && !server.timeline.isEmpty() ? server.timeline.last().latencyMs
                                                                                      : server.averageLatencyMs;
            value->setText(
                strings.deskGameServerLatency(formatLatencyMs(latency), QString::number(_lossPercent(server))));
        } else {
            value->setText(strings.deskGameServerSilent());
        }
        left->setViews({ { display, 0 }, { tags, 4 } });
        cells->setCells({ { left, SessionDetailCells::flex }, { value, SessionDetailCells::natural } });
        rows.append({ cells, rows.isEmpty() ? 0 : 12 });
    }
    // The port-sharing setting the Mac's text compares with is Windows's; elsewhere it is not mentioned.
    _serversFooter->setText(inputs.hostIsMacos ? strings.deskGameServerDiscoveryLocalOnly()
                                               : strings.deskGameServerDiscoveryLocalOnlyOther());
    props.footer = _serversFooter;
    finish();
}

void Detail::_refreshPause(const DetailInputs &inputs)
{
    const AppLocalizations strings = appStrings(_row);
    // Suspension is a change this platform does not make: the switch only shows the stored choice, and
    // says so of the system it runs on.
    _pauseToggle->setProps({ QStringLiteral("gaming-pause-toggle"), strings.gamingPauseToggleLabel(),
        inputs.hostIsMacos ? strings.gamingPauseConsequenceOtherOs()
                           : strings.gamingPauseConsequenceHere(inputs.hostName),
        inputs.autoSuspendProcesses, {}, false });
    QList<std::pair<QWidget *, int>> rows { { _pauseToggle, 0 } };
    int used = 0;
    for (const SuspendableTarget &app : inputs.runningApps.mid(0, pauseRows)) {
        SessionDetailCells *cells = _line(_pauseLines, QStringLiteral("gaming-pause-app-"), used++, 10);
        auto *icon = cells->findChild<IconView *>(QStringLiteral("icon"), Qt::FindDirectChildrenOnly);
        auto *name = cells->findChild<TextView *>(QStringLiteral("name"), Qt::FindDirectChildrenOnly);
        if (!icon) {
            icon = new IconView({}, pauseIconSize, LagwardenColors::inkIcon, cells);
            icon->setObjectName(QStringLiteral("icon"));
            name = oneLine(QStringLiteral("name"), LagwardenType::listRow(), cells, true);
            cells->setCells({ { icon, pauseIconSize }, { name, SessionDetailCells::flex } });
        }
        icon->setIcon(AppIcon::outlined(pauseIconName(app.category)), pauseIconSize, LagwardenColors::inkIcon);
        name->setText(app.displayName);
        rows.append({ cells, used == 1 ? 12 : 10 });
    }
    for (int i = used; i < _pauseLines.size(); ++i)
        _pauseLines[i]->hide();
    if (inputs.runningApps.isEmpty()) {
        _pauseNone->setText(strings.overviewUploadingNoneOpen());
        rows.append({ _pauseNone, 12 });
    } else {
        _pauseNone->hide();
    }
    _pauseBody->setViews(rows);
    _pause->setProps({ QStringLiteral("gaming-pause"), strings.gamingPauseTitle(), _pauseBody, std::nullopt,
        std::nullopt, nullptr });
}

void Detail::_refreshRecent(const DetailInputs &inputs)
{
    const AppLocalizations strings = appStrings(_row);
    QList<std::pair<QWidget *, int>> rows;
    int used = 0;
    if (inputs.history.isEmpty()) {
        _recentNone->setText(strings.deskNoGamingSessions());
        rows.append({ _recentNone, 0 });
    } else {
        _recentNone->hide();
    }
    for (const GamingSessionReport &report : inputs.history.mid(0, recentRows)) {
        SessionDetailCells *cells = _line(_recentLines, QStringLiteral("gaming-recent-"), used++, 8);
        auto *name = cells->findChild<TextView *>(QStringLiteral("name"), Qt::FindDirectChildrenOnly);
        if (!name) {
            name = oneLine(QStringLiteral("name"), LagwardenType::listRow(), cells, true);
            auto *ping = oneLine(QStringLiteral("ping"), LagwardenType::monoValue(), cells);
            ping->setAlignment(Qt::AlignRight);
            auto *spikes = oneLine(QStringLiteral("spikes"), LagwardenType::monoValue(), cells);
            spikes->setAlignment(Qt::AlignRight);
            cells->setCells(
                { { name, SessionDetailCells::flex }, { ping, recentPingColumn }, { spikes, recentSpikeColumn } });
        }
        auto *ping = cells->findChild<TextView *>(QStringLiteral("ping"), Qt::FindDirectChildrenOnly);
        auto *spikes = cells->findChild<TextView *>(QStringLiteral("spikes"), Qt::FindDirectChildrenOnly);
        name->setText(_gameName(report));
        const std::optional<SessionServerSummary> server = report.gameServer();
        // A session in which nothing answered has no ping and no spikes: its averages of no reading would
        // read "0 ms" and "0" beside a headline that says nothing answered.
        const bool silent = _nothingAnswered(report);
        ping->setText(silent
                ? formatMs(std::nullopt)
                : formatLatencyMsWithUnit(server ? server->averageLatencyMs : report.avgLatencyMs, strings));
        const int count = _spikeCount(report);
        spikes->setText(silent ? formatMs(std::nullopt) : QString::number(count));
        spikes->setTextStyle(LagwardenType::monoValue().withColor(
            silent || count == 0 ? LagwardenColors::inkIcon : LagwardenColors::caution));
        rows.append({ cells, rows.isEmpty() ? 0 : 10 });
    }
    for (int i = used; i < _recentLines.size(); ++i)
        _recentLines[i]->hide();
    _recentBody->setViews(rows);
    _recent->setProps({ QStringLiteral("gaming-recent"), strings.gamingRecentTitle(), _recentBody, std::nullopt,
        strings.gamingRecentSubtitle(), nullptr });
}

} // namespace lagwarden::gaming
