#pragma once

#include <optional>

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include "core/instant.h"
#include "models/network_intelligence_models.h"
#include "ui/design_system/responsive_widget.h"
#include "ui/desktop/desktop_navigation.h"

class QComboBox;
class QLineEdit;

namespace lagwarden {

class AppController;
class AppLocalizations;
class EcnCheckPanel;
class IconView;
class PathHistoryPanel;
class PathMonitorService;
class NetworkQualityPanel;
class PathTraceCard;
class QueueLocatorPanel;
class RouterCheckPanel;
class SecondaryAction;
class SurfaceBody;
class TextView;
class ToolCard;
class ToolStatusLine;
class ViewLine;
class ViewStack;
struct PathRun;

// The one sentence the status row says about the current run (none: no run) at `now`.
QString investigateStatusSentence(const AppLocalizations &strings, const PathRun *run, Instant now);
// The target of the path tools: the typed host without surrounding blanks, else the chosen suggestion,
// else the first suggestion.
QString investigateTarget(const QString &typed, const std::optional<QString> &preset, const QStringList &suggestions);
// From the first route trace of a run until the monitor is stopped, route rediscoveries included.
bool pathMonitorActive(const PathMonitorService &monitor);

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
    InvestigateSurface(AppController *controller, GoToTarget go, QWidget *parent = nullptr);

    // The target the path tools would use now.
    QString target() const;
    bool moreToolsOpen() const { return _moreToolsOpen; }

private:
    void _refresh();
    void _refreshStatus(const AppLocalizations &strings, bool active, Instant now);
    void _refreshTargets(bool active);
    void _startTrace();
    void _goToFix();
    void _toggleMoreTools();
    QStringList _suggestions() const;

    QPointer<AppController> _controller;
    GoToTarget _go;
    std::optional<QString> _preset;
    bool _moreToolsOpen = false;

    SurfaceBody *_body;
    ViewStack *_statusRow;
    ToolStatusLine *_status;
    SecondaryAction *_stop;
    SecondaryAction *_copySupport;
    ViewLine *_targetControls;
    QComboBox *_presets;
    QLineEdit *_custom;
    ViewLine *_marks;
    SecondaryAction *_markSymptom;
    SecondaryAction *_runLoad;
    PathTraceCard *_card;
    ToolCard *_resolvers;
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
