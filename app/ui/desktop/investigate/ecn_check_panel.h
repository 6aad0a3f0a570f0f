#pragma once

#include <functional>
#include <optional>

#include <QString>

#include "models/investigate/ecn_path_result.h"
#include "state/measurement_coordinator.h"
#include "ui/design_system/layout/responsive_widget.h"

class QUrl;

namespace lagwarden {

class PathToolsController;
class AppLocalizations;
class PathToolColumn;
class PathToolDotLine;
class PathToolLink;
class PathToolTable;
class SecondaryAction;
class SurfacePanel;
class TextView;

struct EcnCheckPanelProps {
    bool pathSupported = false; // the hop probe reads the marks routers quote back
    bool checking = false;
    std::optional<EcnPathResult> result; // the ECT(1) walk
    std::optional<EcnPathResult> classicResult; // the ECT(0) walk
    std::function<void()> onRun; // none: the run button is disabled
    bool compact = false;
    bool serverConfigured = false;
    std::optional<EcnServerResult> serverResult;
    bool needsIpv4 = false;
    QString siteUrl; // the guide's site
    std::function<bool(const QUrl &)> openUrl; // in the system's browser
    // While the run waits for another loaded measurement: the one it waits for, which the button names.
    std::optional<LoadedMeasurement> waitingFor;
};

// The ECN mark check of the investigate section's more tools: whether the low-latency mark, and the
// classic one, still arrive at each router that answers, and whether this device's packets reach the
// check server marked. A view of the props it is given; it keeps nothing.
//
// A walk that could not send (verdict unsupported) hides its result, but the run stays offered while the
// probe can read marks or a check server is configured: both are read anew at every refresh, so a
// server configured later, or a probe that can send again, is offered at once.
class EcnCheckPanel : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit EcnCheckPanel(QWidget *parent = nullptr);
    void setProps(const EcnCheckPanelProps &props);

    // The text rules of the panel, each a plain function of its inputs.
    static QString _headline(const AppLocalizations &strings, const EcnPathResult &result);
    static QString _explanation(const AppLocalizations &strings, const EcnPathResult &result);
    static QColor _color(const EcnPathResult &result);
    static std::optional<QString> _classicLine(
        const AppLocalizations &strings, const EcnPathResult &result, const std::optional<EcnPathResult> &classic);
    // A mark cell's colour: the codepoint that result sent, or CE, is green; any other orange.
    static QColor _markColor(EcnCodepoint received, EcnCodepoint sent);

protected:
    int arrange(int width, bool apply) const override;

private:
    // Opens the guide in the browser; says why where it is pressed when it cannot.
    void _openGuide();
    void _showMarks(
        const AppLocalizations &strings, const EcnPathResult &result, const std::optional<EcnPathResult> &classic);

    EcnCheckPanelProps _props;
    SurfacePanel *_panel;
    PathToolColumn *_body;
    PathToolColumn *_footer;
    TextView *_compactTitle;
    TextView *_compactSubtitle;
    TextView *_intro;
    SecondaryAction *_run;
    PathToolDotLine *_server;
    PathToolDotLine *_headlineLine;
    TextView *_metaLine;
    TextView *_probedLine; // the address walked in place of the typed one
    TextView *_explanationLine;
    TextView *_congestion;
    TextView *_classic;
    PathToolTable *_marks;
    TextView *_noIpv4;
    TextView *_caveat;
    PathToolLink *_guide;
};

// What the investigate section gives the panel, read from the controller now: the run toward the section's
// target as it is when the button is pressed, the guide on the site at `siteUrl` (none without one).
EcnCheckPanelProps ecnCheckPanelProps(
    PathToolsController *controller, bool compact, QString siteUrl, std::function<QString()> target);

} // namespace lagwarden
