#pragma once

#include <functional>
#include <optional>

#include <QList>
#include <QString>

#include "models/investigate/queue_locator_result.h"
#include "state/measurement_coordinator.h"
#include "ui/design_system/layout/responsive_widget.h"

namespace lagwarden {

class PathToolsController;
class AppLocalizations;
class PathToolColumn;
class PathToolDotLine;
class PathToolTable;
class SecondaryAction;
class SurfacePanel;
class TextView;

struct QueueLocatorPanelProps {
    bool supported = true;
    bool running = false;
    std::optional<QueueLocatorResult> result;
    std::function<void()> onRun; // none: the run button is disabled
    bool compact = false;
    bool needsIpv4 = false;
    // While the run waits for another loaded measurement: the one it waits for, which the button names.
    std::optional<LoadedMeasurement> waitingFor {};
};

// The queue locator of the investigate section's more tools: where along the path the delay under load
// begins, for the worse of the two directions, and every router's times idle and under each load. A view
// of the props it is given; it keeps nothing.
class QueueLocatorPanel : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit QueueLocatorPanel(QWidget *parent = nullptr);
    void setProps(const QueueLocatorPanelProps &props);

    // The text rules of the panel, each a plain function of its inputs.
    static QString _headline(const AppLocalizations &strings, const QueueFinding &finding);
    static QString _explanation(
        const AppLocalizations &strings, const QueueFinding &finding, const QueueLocatorResult &result);
    static QString _direction(const AppLocalizations &strings, QueueLoadDirection direction);
    // The result's target, then, unless nothing queued, the direction and the added delay.
    static QString _meta(const AppLocalizations &strings, const QueueFinding &worst, const QueueLocatorResult &result);
    // "While uploading: <headline>" for each other finding placed elsewhere.
    static QStringList _otherFindings(
        const AppLocalizations &strings, const QueueFinding &worst, const QueueLocatorResult &result);
    // Whether a hop's loaded time of `direction` shows the queue: its rise is known, the end of the path
    // rose by 15 ms or more, and the hop rose by at least half of that.
    static bool _rises(const QueueHop &hop, QueueLoadDirection direction, const QueueLocatorResult &result);

protected:
    int arrange(int width, bool apply) const override;

private:
    void _showTable(const AppLocalizations &strings, const QueueLocatorPanelProps &props);

    SurfacePanel *_panel;
    PathToolColumn *_body;
    PathToolColumn *_footer;
    TextView *_compactTitle;
    TextView *_compactSubtitle;
    TextView *_intro;
    SecondaryAction *_run;
    PathToolDotLine *_headlineLine;
    TextView *_metaLine;
    TextView *_probedLine; // the address probed in place of the typed one
    TextView *_explanationLine;
    QList<TextView *> _otherLines;
    PathToolColumn *_others;
    PathToolTable *_hops;
    TextView *_noIpv4;
    TextView *_caveat;
};

// What the investigate section gives the panel, read from the controller now: the run only while the
// controller can locate the queue, toward the section's target as it is when the button is pressed.
QueueLocatorPanelProps queueLocatorPanelProps(
    PathToolsController *controller, bool compact, std::function<QString()> target);

} // namespace lagwarden
