#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>

#include "models/gaming/game_endpoint.h"
#include "models/gaming/gaming_session_report.h"
#include "models/this_pc/suspendable_target.h"
#include "ui/design_system/charts/chart_geometry.h"
#include "ui/design_system/layout/responsive_widget.h"

class QUrl;

namespace lagwarden {

class AppLocalizations;
class DashedPlaceholder;
class DetailBlock;
class DetailRow;
class SecondaryAction;
class TextView;
class TimelineChart;
class ToggleWithConsequence;
class ViewStack;

// The gaming section's views below its hero and the rules that read a session report. The names are the
// gaming section's own (other screens have views of the same names), hence the namespace.
namespace gaming {

// The display name of the report's game: the known-game table's name for its id, else the stored name.
QString _gameName(const GamingSessionReport &report);
// The spikes shown for a report: its game server's, else the report's stored count.
int _spikeCount(const GamingSessionReport &report);
// "0m", "59m", "1h 0m", "2h 5m" in English: whole hours and the whole minutes left over (never negative), in
// the catalog's units.
QString _formatSessionDuration(const AppLocalizations &strings, qint64 seconds);
// The points above twice `baselineMs` (strictly), highest first, at most 6; none without a positive
// baseline.
QList<int> _spikeIndices(const QList<SessionPingSnapshot> &points, double baselineMs);
constexpr int maxSpikeMarks = 6;
// The spike marks of a chart of `points`. The chart spaces its values evenly, so each mark sits at its
// point's index over the last index, on the line, whatever the time between the points.
QList<TimelineEvent> _spikeEvents(const QList<SessionPingSnapshot> &points, double baselineMs);

// What the session chart draws: the game server's timeline against its average when it has at least
// 2 points, else the report's own timeline against the report's average.
struct ChartSource {
    QList<SessionPingSnapshot> points;
    double baselineMs = 0;
    std::optional<SessionServerSummary> server; // set when the server's timeline is drawn
};
ChartSource _chartSourceOf(const GamingSessionReport &report);

// 0 for the game server, 2 for a server on a web port, 1 for the others.
int _serverRank(const SessionServerSummary &server, const std::optional<SessionServerSummary> &gameServer);
// By rank; equal ranks keep their order.
QList<SessionServerSummary> _orderedServers(const QList<SessionServerSummary> &servers);
// The share of probes without a reply, rounded to a whole percent; 0 without probes.
int _lossPercent(const SessionServerSummary &server);
// The colour of a live latency figure, judged on the unrounded value: green below 40 ms, yellow from 40
// to 80, orange above 80.
QColor _liveFigureColor(double latencyMs);
// The colour of a readiness score: green from 80, yellow from 60, orange below.
QColor _readinessColor(int score);

// "/tools/port-forwarding" on the site; empty when the site address is not one of the web.
QUrl portForwardingUrl(const QString &siteUrl);

// What the detail views read, gathered by the screen at each refresh.
struct DetailInputs {
    std::optional<GamingSessionReport> report; // the shown one
    bool consentGranted = false; // server discovery is on
    bool sessionActive = false;
    QList<SessionServerSummary> liveServers; // of the running session
    QList<ObservedLocalPort> localPorts; // of the running session
    QList<GamingSessionReport> history; // newest first
    bool autoSuspendProcesses = false;
    QList<SuspendableTarget> runningApps; // the bandwidth-heavy apps found running
    // The system the program runs on: elsewhere than on macOS the texts that speak of Windows name it.
    QString hostName {};
    bool hostIsMacos = false;
    bool compact = false;
    // The web site's base address the port-forwarding guide opens on; empty: the guide opens nothing.
    QString siteUrl {};
};

// A row of cells side by side: fixed widths, the natural width of the view, or the width left over
// (shared), each vertically centred on the line; `gap` between cells.
class SessionDetailCells : public ResponsiveWidget {
    Q_OBJECT
public:
    static constexpr int natural = -1;
    static constexpr int flex = 0;
    struct Cell {
        QWidget *view = nullptr;
        int width = flex;
    };
    SessionDetailCells(const QString &key, int gap, QWidget *parent);
    void setCells(const QList<Cell> &cells);

protected:
    int arrange(int width, bool apply) const override;

private:
    int _gap;
    QList<Cell> _cells;
};

// The session chart block.
class ChartRow : public QObject {
    Q_OBJECT
public:
    static constexpr int chartHeight = 124;
    explicit ChartRow(QWidget *viewParent);
    void refresh(const std::optional<GamingSessionReport> &report);
    DetailBlock *block() const { return _block; }

private:
    DetailBlock *_block;
    TimelineChart *_chart;
    DashedPlaceholder *_placeholder;
};

// The detail row: the session timeline, the servers, the app-pausing block and the recent sessions.
class Detail : public QObject {
    Q_OBJECT
public:
    static constexpr int timelineRows = 4;
    static constexpr int pauseRows = 4;
    static constexpr int recentRows = 5;
    // `turnOn` brings the server-discovery switch into view; `openUrl` opens a page in the browser.
    Detail(QWidget *viewParent, std::function<void()> turnOn, std::function<void(const QUrl &)> openUrl);
    void refresh(const DetailInputs &inputs);
    DetailRow *row() const { return _row; }

private:
    void _refreshTimeline(const DetailInputs &inputs);
    void _refreshServers(const DetailInputs &inputs);
    void _refreshPause(const DetailInputs &inputs);
    void _refreshRecent(const DetailInputs &inputs);
    SessionDetailCells *_line(QList<SessionDetailCells *> &lines, const QString &key, int index, int gap);

    QWidget *_parent;
    std::function<void()> _turnOn;
    std::function<void(const QUrl &)> _openUrl;
    DetailRow *_row;

    DetailBlock *_timeline;
    ViewStack *_timelineBody;
    QList<SessionDetailCells *> _timelineLines;
    TextView *_timelineFooter;

    DetailBlock *_servers;
    ViewStack *_serversBody;
    TextView *_serversSentence;
    TextView *_ports;
    TextView *_portsNote;
    SecondaryAction *_portGuide;
    QList<SessionDetailCells *> _serverLines;
    SecondaryAction *_turnOnAction;
    TextView *_serversFooter;

    DetailBlock *_pause;
    ViewStack *_pauseBody;
    ToggleWithConsequence *_pauseToggle;
    QList<SessionDetailCells *> _pauseLines;
    TextView *_pauseNone;

    DetailBlock *_recent;
    ViewStack *_recentBody;
    TextView *_recentNone;
    QList<SessionDetailCells *> _recentLines;
};

} // namespace gaming
} // namespace lagwarden
