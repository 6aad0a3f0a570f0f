#pragma once

#include <optional>

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "core/instant.h"
#include "models/investigate/network_diagnostics.h"
#include "models/investigate/network_intelligence_models.h"
#include "models/investigate/path_finding.h"
#include "models/investigate/path_target.h"
#include "ui/design_system/layout/responsive_widget.h"
#include "ui/desktop/desktop_navigation.h"

class QComboBox;
class QLineEdit;

namespace lagwarden {

class AccountController;
class ConnectionTestController;
class PathToolsController;
class AppLocalizations;
class EcnCheckPanel;
class IconView;
class MetricColumn;
class MetricRow;
class MonitoringController;
class PathHistoryPanel;
class PathMonitorService;
class NetworkQualityPanel;
class PathTraceCard;
class PreferencesController;
class QueueLocatorPanel;
class RouterCheckPanel;
class SecondaryAction;
class SurfaceBody;
class TextView;
class ToolCard;
class ToolStatusLine;
class TrackBar;
class ViewLine;
class ViewStack;
struct PathRun;
enum class ToolCardState;

// The one sentence the status row says about the run shown (none: no run) at `now`.
QString investigateStatusSentence(const AppLocalizations &strings, const PathRun *run, Instant now);
// The same with the run's verdict already worked out (PathToolsController::pathReading).
QString investigateStatusSentence(const AppLocalizations &strings, const PathRun *run, const PathVerdict &verdict);
// What the screen says under the host field about a target it refused.
QString pathTargetProblemText(const AppLocalizations &strings, PathTargetProblem problem);
// The target of the path tools: the typed host without surrounding blanks, else the chosen suggestion,
// else the first suggestion.
QString investigateTarget(const QString &typed, const std::optional<QString> &preset, const QStringList &suggestions);
// From the first route trace of a run until the monitor is stopped, route rediscoveries included.
bool pathMonitorActive(const PathMonitorService &monitor);

// What "Copy for support" puts on the clipboard: the title, the time of the diagnostics, a line per check
// with its status, then the hop count, path MTU, gateway and interface where they are known; one line each.
QString supportCopyText(const AppLocalizations &strings, const NetworkDiagnostics &diagnostics);
// The resolvers card: running while diagnostics run; empty before any; a result as soon as one network
// fact is known; an error when resolvers were asked and none answered; low sample without resolvers.
ToolCardState resolversCardState(bool running, const std::optional<NetworkDiagnostics> &diagnostics);
// The devices card: running while a refresh runs; empty until a reading has said whether this machine can
// read its network; then an error where it cannot, a result with devices and low sample without.
ToolCardState devicesCardState(bool refreshing, std::optional<bool> supported, bool hasDevices);
// The answered resolver with the smallest time (the earlier one of equal times); none when none answered.
std::optional<qsizetype> fastestResolver(const QList<DnsResolverResult> &resolvers);
// How many times slower the system's resolver was than the fastest one; none without both times or when
// the fastest took no time.
std::optional<double> systemDnsSlowdown(const NetworkDiagnostics &diagnostics);
// The filled share of a resolver's bar: its time over the largest answered time (at least 1 ms), within
// 0.05..1; none for a resolver that did not answer.
std::optional<double> resolverBarFraction(const DnsResolverResult &resolver, const QList<DnsResolverResult> &resolvers);

// The resolvers card's body: the network facts when one is known, a row per resolver with its bar and
// time ("* * * —" for one that did not answer) and the note under them.
class NetworkDiagnosticsView : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit NetworkDiagnosticsView(QWidget *parent = nullptr);
    void setDiagnostics(const NetworkDiagnostics &diagnostics, const AppLocalizations &strings, bool compact);

protected:
    int arrange(int width, bool apply) const override;

private:
    struct Row {
        TextView *name;
        TrackBar *bar;
        TextView *value;
    };
    MetricRow *_facts;
    MetricColumn *_columns[4];
    bool _showsFacts = false;
    QList<Row> _rows;
    int _shown = 0;
    TextView *_footer;
};

// The devices card's body: the first eight devices, each with an icon for its kind, its name (host name,
// else vendor, else "Unknown device") and its address, then the note on how they were found.
class NetworkDevicesList : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit NetworkDevicesList(QWidget *parent = nullptr);
    void setRecords(const QList<InventoryRecord> &records, const AppLocalizations &strings);

protected:
    int arrange(int width, bool apply) const override;

private:
    struct Row {
        IconView *icon;
        TextView *name;
        TextView *address;
    };
    QList<Row> _rows;
    int _shown = 0;
    TextView *_note;
};

// The investigate section's screen: a status row that starts and stops the path monitor on a chosen target,
// the path trace card, the resolvers and devices cards, the folding "More tools" block and the earlier
// runs. Every value comes from the controller at each refresh; the screen keeps only the typed host, the
// chosen suggestion and whether More tools is open. The section host makes it for the investigate section.
class InvestigateSurface : public QWidget {
    Q_OBJECT
public:
    // `connectionTest` runs the load test beside the path, `preferences` gives the layout. `monitoring` keeps
    // the moments the user marks; none: nothing is marked. `account` says when the run was last reported to
    // the remote window; none: it is never said. The ECN check's guide opens on the site at `siteUrl`.
    InvestigateSurface(ConnectionTestController *connectionTest, PreferencesController *preferences,
        MonitoringController *monitoring, PathToolsController *pathTools, AccountController *account, GoToTarget go,
        QString siteUrl, QWidget *parent = nullptr);

    // The target the path tools would use now.
    QString target() const;
    bool moreToolsOpen() const { return _moreToolsOpen; }
    // The run the path card shows: an earlier run opened from the list, else the active run, else the one
    // that ended last in this run of the program, else the one monitoring was on for when it last closed.
    std::shared_ptr<const PathRun> shownRun() const;
    // Shows an earlier run, read-only, until it is closed.
    void openEarlierRun(const std::shared_ptr<const PathRun> &run);

private:
    void _refresh();
    void _refreshStatus(
        const AppLocalizations &strings, bool active, Instant now, const PathRun *shown, const PathVerdict &verdict);
    void _refreshRunNotice(const AppLocalizations &strings, const std::shared_ptr<const PathRun> &shown);
    void _refreshTargets(bool active);
    void _refreshTargetProblem(const AppLocalizations &strings);
    void _copyForSupport();
    void _startTrace();
    void _goToFix();
    void _toggleMoreTools();
    QStringList _suggestions() const;

    QPointer<ConnectionTestController> _connectionTest;
    QPointer<PreferencesController> _preferences;
    QString _siteUrl;
    QPointer<MonitoringController> _monitoring;
    QPointer<PathToolsController> _pathTools;
    QPointer<AccountController> _account;
    GoToTarget _go;
    std::optional<QString> _preset;
    bool _moreToolsOpen = false;
    std::weak_ptr<const PathRun> _opened; // an earlier run shown read-only

    SurfaceBody *_body;
    ViewStack *_statusRow;
    ToolStatusLine *_status;
    SecondaryAction *_stop;
    SecondaryAction *_copySupport;
    ViewLine *_targetControls;
    QComboBox *_presets;
    QLineEdit *_custom;
    TextView *_targetProblem;
    ViewLine *_runNotice;
    TextView *_runNoticeText;
    SecondaryAction *_runNoticeAction;
    ViewLine *_marks;
    SecondaryAction *_markSymptom;
    SecondaryAction *_runLoad;
    PathTraceCard *_card;
    ToolCard *_resolvers;
    NetworkDiagnosticsView *_diagnosticsView;
    ToolCard *_devices;
    NetworkDevicesList *_deviceList;
    ViewStack *_moreTools;
    QWidget *_moreToolsHeader;
    TextView *_moreToolsTitle;
    TextView *_moreToolsBadge;
    IconView *_moreToolsIcon;
    EcnCheckPanel *_ecnCheck;
    QueueLocatorPanel *_queueLocator;
    NetworkQualityPanel *_networkQuality;
    RouterCheckPanel *_routerCheck;
    PathHistoryPanel *_history;
};

} // namespace lagwarden
