#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QString>

#include "models/investigate/router_probe_models.h"
#include "state/measurement_coordinator.h"
#include "ui/design_system/layout/responsive_widget.h"

namespace lagwarden {

class PathToolsController;
class AppLocalizations;
class PathToolColumn;
class PathToolDotLine;
class PathToolFact;
class PathToolTable;
class SecondaryAction;
class SurfacePanel;
class TextView;

struct RouterCheckPanelProps {
    bool running = false;
    double progress = 0; // 0..1
    std::optional<RouterProbeResult> probeResult;
    std::optional<GatewayStallResult> stallResult;
    std::function<void()> onRun; // none: the run button is disabled
    bool compact = false;
    // While the run waits for another loaded measurement: the one it waits for, which the button names.
    std::optional<LoadedMeasurement> waitingFor {};
};

// The router check of the investigate section's more tools: runs the controller's router check and turns
// its two results into findings (problems first), the stall table and the router's facts. A view of the
// props it is given; it keeps nothing of its own.
class RouterCheckPanel : public ResponsiveWidget {
    Q_OBJECT
public:
    struct RouterCheckFinding {
        QString head;
        QString body;
        bool isProblem = false;
        friend bool operator==(const RouterCheckFinding &, const RouterCheckFinding &) = default;
    };

    explicit RouterCheckPanel(QWidget *parent = nullptr);
    void setProps(const RouterCheckPanelProps &props);

    // The text rules of the panel, each a plain function of its inputs.
    static RouterCheckFinding _insightFinding(
        const AppLocalizations &strings, RouterInsightKind kind, const RouterProbeResult &probe);
    static RouterCheckFinding _stallFinding(const AppLocalizations &strings, const GatewayStallResult &stall);
    // The stall finding (when the check was supported), then the probe's insights (without an error),
    // problems before the rest, each group in that order.
    static QList<RouterCheckFinding> _findings(const AppLocalizations &strings,
        const std::optional<RouterProbeResult> &probe, const std::optional<GatewayStallResult> &stall);
    // A stall table time: one decimal below 10 ms, else whole; "—" when none.
    static QString _stallMs(const AppLocalizations &strings, const std::optional<double> &ms);

protected:
    int arrange(int width, bool apply) const override;

private:
    void _showFindings(const QList<RouterCheckFinding> &findings);
    void _showStallTable(const AppLocalizations &strings, const RouterCheckPanelProps &props);
    void _showFacts(const AppLocalizations &strings, const RouterCheckPanelProps &props);

    SurfacePanel *_panel;
    PathToolColumn *_body;
    TextView *_compactTitle;
    TextView *_intro;
    SecondaryAction *_run;
    PathToolColumn *_findingsColumn;
    QList<PathToolDotLine *> _findingLines;
    PathToolTable *_stallTable;
    PathToolColumn *_facts;
    PathToolFact *_routerName;
    PathToolFact *_natType;
    PathToolFact *_ports;
    TextView *_caveat;
};

// What the investigate section gives the panel, read from the controller now: the run only while no
// router check and no connection test runs.
RouterCheckPanelProps routerCheckPanelProps(PathToolsController *controller, bool compact);

} // namespace lagwarden
