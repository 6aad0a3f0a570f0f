#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "core/instant.h"
#include "ui/design_system/layout/surface_body.h"
#include "ui/desktop/desktop_navigation.h"

namespace lagwarden {

class AssistantController;
class Clock;
class ConnectionTestController;
class OptimizationController;
class DeviceCareController;
class FocusNode;
struct Incident;
class LandingScroll;
class MeasurementCoordinator;
class MemoryBannerColumn;
class MonitoringController;
class OverviewDetailRow;
class RarozUzadFullCheck;
class SpeedTestRows;
class Hero;
class HomeMetricRow;
class HomePathCard;
class PathToolsController;
class PreferencesController;

// The overview of Home: the verdict over the recent tests with the latency picture of the newest one,
// the weekly metrics and the detail row. The views are made once; each call of overviewRows refreshes
// them from the controller and hands back the rows in order.
class OverviewRows : public QObject {
    Q_OBJECT
public:
    // The views are children of `parent` (Home's body adopts them).
    explicit OverviewRows(QWidget *parent);

    // What the rows show beside the controllers: the layout, the time of the refresh, whether the fix
    // section can change anything on this system, the site the guides open on, and the screen's actions.
    struct Inputs {
        bool compact = false;
        Instant now {};
        bool fixesHere = false;
        QString siteUrl {};
        // Brings the full-check card into view; the evidence action of a verdict that needs attention runs it.
        std::function<void()> showFullCheck {};
        SelectSection select {};
        // The live incidents of the week that were more than a lone spike (liveIncidentsInWindow).
        int liveIncidents = 0;
    };

    // `incidents` are the monitoring controller's, oldest first.
    QList<SurfaceRow> overviewRows(ConnectionTestController &connectionTest, const DeviceCareController &deviceCare,
        const QList<Incident> &incidents, const Inputs &inputs);

    static constexpr double detailRowMinHeight = 222;

private:
    Hero *_hero;
    HomeMetricRow *_metrics;
    OverviewDetailRow *_detail;
};

// The home section: is the connection fine, and if not, what is wrong and what to do. Made by the section
// host for the home section, anew whenever the user comes back to it; a view of the controller, refreshed
// on every change.
class HomeSurface : public QWidget {
    Q_OBJECT
public:
    struct Options {
        SelectSection select;
        GoToTarget go; // handed on to the speed-test rows
        DesktopTargetRef target; // where the shell wants Home to land
        // The path monitor's card (when it was on as Lagwarden closed) and the check-up's diagnostic checks;
        // none: Home shows no path card and counts no checks.
        PathToolsController *pathTools = nullptr;
        // The web site's base address the guides open on; empty: none is offered.
        QString siteUrl {};
    };

    // Home shows `connectionTest` in the layout of `preferences`, what a test waits for on `measurements`,
    // and reads "now" from `clock`. `optimization` says whether the fix section can fix anything here; none:
    // it cannot. `monitoring` gives the detail row its incidents; none: it shows none. `assistant` gives the
    // speed test's grade card its explanation; none: the card is not offered.
    HomeSurface(ConnectionTestController *connectionTest, PreferencesController *preferences,
        const MeasurementCoordinator &measurements, const Clock &clock, OptimizationController *optimization,
        DeviceCareController *deviceCare, MonitoringController *monitoring, AssistantController *assistant,
        Options options, QWidget *parent = nullptr);

    // The section host passes the shell's target; a new target object for the homeFullCheck panel brings
    // the full-check card into view.
    void setTarget(DesktopTargetRef target);
    // The section host's prompt (the account-link card), shown as the last row while no test runs; null:
    // none. Home does not own it.
    void setPrompt(QWidget *prompt);
    QWidget *prompt() const { return _prompt; }
    // After the current frame: scrolls the full-check card to a tenth from the top (over 220 ms, at once
    // with reduce motion) and then focuses its action.
    void showFullCheck();
    RarozUzadFullCheck *fullCheck() const { return _fullCheck; }
    FocusNode *fullCheckFocus() const { return _fullCheckFocus; }
    SurfaceBody *body() const { return _body; }
    // The first row: the memory banner above the first row's own view.
    MemoryBannerColumn *firstRow() const { return _firstRow; }
    Instant openedAt() const { return _openedAt; }

    // The time the first Home of this process was opened; none before that.
    static std::optional<Instant> firstOpenedAt();

private:
    // The one place the row list is chosen.
    QList<SurfaceRow> _rows();
    // A test runs, the last one failed, or a test finished since Home was first opened in this run.
    bool _showsSpeedTestRows() const;
    void _refresh();
    // Shows the full-check card when the target is a new one for its panel.
    void _landOnTarget();
    bool _compact() const;

    QPointer<ConnectionTestController> _connectionTest;
    QPointer<PreferencesController> _preferences;
    QPointer<OptimizationController> _optimization;
    const MeasurementCoordinator &_measurements;
    const Clock &_clock;
    QPointer<DeviceCareController> _deviceCare;
    QPointer<MonitoringController> _monitoring;
    Options _options;
    Instant _openedAt;
    SurfaceBody *_body;
    OverviewRows *_overview;
    SpeedTestRows *_speedTest;
    RarozUzadFullCheck *_fullCheck;
    HomePathCard *_pathCard = nullptr;
    FocusNode *_fullCheckFocus;
    MemoryBannerColumn *_firstRow;
    QPointer<QWidget> _prompt;
    // The target Home last landed on, by identity.
    DesktopTargetRef _landedOn;
    LandingScroll *_landing;
};

} // namespace lagwarden
