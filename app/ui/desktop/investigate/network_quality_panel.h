#pragma once

#include <functional>
#include <optional>

#include <QString>

#include "models/investigate/network_quality_result.h"
#include "state/measurement_coordinator.h"
#include "ui/design_system/layout/responsive_widget.h"

namespace lagwarden {

class PathToolsController;
class AppLocalizations;
class PathToolColumn;
class SecondaryAction;
class SurfacePanel;
class TextView;

struct NetworkQualityPanelProps {
    bool running = false;
    std::optional<NetworkQualityResult> result;
    std::function<void()> onRun; // none: the run button is disabled
    bool compact = false;
    // While the run waits for another loaded measurement: the one it waits for, which the button names.
    std::optional<LoadedMeasurement> waitingFor;
    // The system the tool does not exist on, named in place of the run; none: the system that has it.
    std::optional<QString> unavailableOn {};
};

// The system's network-quality test in the investigate section's more tools: a second opinion in round
// trips per minute beside the app's own grade. A view of the props it is given; it keeps nothing.
//
// A run the tool could not even start (`unsupported`: the tool is not on this machine) can never work on
// it: the panel then shows the failure and offers no further run. On a system that has no such tool at
// all the panel offers no run and says so from the start.
class NetworkQualityPanel : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit NetworkQualityPanel(QWidget *parent = nullptr);
    void setProps(const NetworkQualityPanelProps &props);

    // "{1} RPM responsiveness"; none without a responsiveness value.
    static std::optional<QString> _responsiveness(const AppLocalizations &strings, const NetworkQualityResult &result);
    // "About {1} ms per round trip under load · idle {2} · {3} down, {4} up Mbps".
    static QString _detail(const AppLocalizations &strings, const NetworkQualityResult &result);

protected:
    int arrange(int width, bool apply) const override;

private:
    SurfacePanel *_panel;
    PathToolColumn *_body;
    TextView *_compactTitle;
    TextView *_intro;
    SecondaryAction *_run;
    TextView *_rpm;
    TextView *_detailLine;
    TextView *_failed;
    TextView *_unavailable;
};

// What the investigate section gives the panel, read from the controller now: the run only while the
// controller can run the tool, and none where the system lacks it.
NetworkQualityPanelProps networkQualityPanelProps(PathToolsController *controller, bool compact);

} // namespace lagwarden
