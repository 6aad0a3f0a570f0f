#pragma once

#include <optional>

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "models/this_pc/storage_insight.h"
#include "services/platform/platform_capabilities.h"
#include "ui/desktop/desktop_navigation.h"
#include "ui/desktop/settings/app_data_actions.h"
#include "ui/runtime/keyed_list.h"

namespace lagwarden {

class Clock;
class DeviceCareController;
class PreferencesController;
class SupportController;
class DashedPlaceholder;
class DetailBlock;
class DetailRow;
class HeroLayout;
class InlineRowAction;
class MetricColumn;
class MetricRow;
class PrimaryAction;
class SecondaryAction;
class StorageBreakdown;
class StorageDiagnosticsPanel;
class StorageFolderRow;
class SurfaceBody;
class SurfacePanel;
class TextView;
class ViewLine;
class ViewStack;

// The storage view of the This PC section: a picture of the controller's last storage scan (hero with
// its breakdown, the diagnostics panel, the metrics and the detail blocks) with the controls that start,
// stop and act on scans. Holds no state: every refresh is drawn from the controller, and every action
// is one of the controller's storage operations. DeviceCareSurface makes it for the storage segment.
class StorageSurface : public QWidget {
    Q_OBJECT
public:
    // What the view is given beside the controllers it shows.
    struct Options {
        SelectSection select {};
        // The system it runs on: only macOS measures its caches, snapshots and trash.
        HostPlatform host {};
        // The app's records the data block counts and deletes.
        AppDataRecords records {};
    };

    // `preferences` give the layout, `clock` the time of the diagnostics' answers.
    StorageSurface(PreferencesController *preferences, DeviceCareController *deviceCare, SupportController *support,
        const Clock &clock, Options options, QWidget *parent = nullptr);
    ~StorageSurface() override;

    // The first drive marked as the system's, else the first one; none without an insight or drives.
    static std::optional<StorageDrive> _systemDrive(const std::optional<StorageInsight> &insight);
    // What the reveal action shows: the system drive's mount point, else the largest finding's path.
    static std::optional<QString> _revealTarget(const std::optional<StorageInsight> &insight);
    // The shares (of 1000) of the breakdown's segments, one per finding.
    static QList<int> breakdownShares(const QList<StorageFinding> &findings);

private:
    void _refresh();
    void _refreshHero(const std::optional<StorageInsight> &insight, bool compact);
    void _refreshMetrics(const std::optional<StorageInsight> &insight, bool compact);
    void _refreshDetail(const std::optional<StorageInsight> &insight, bool compact);

    QPointer<PreferencesController> _preferences;
    QPointer<DeviceCareController> _deviceCare;
    QPointer<SupportController> _support;
    const Clock &_clock;
    Options _options;
    SurfaceBody *_body;

    HeroLayout *_hero;
    ViewStack *_heroText;
    TextView *_meta;
    TextView *_headline;
    TextView *_bodyText;
    ViewLine *_actions;
    PrimaryAction *_scan;
    SecondaryAction *_deepScan;
    SecondaryAction *_cancel;
    SecondaryAction *_reveal;
    SurfacePanel *_breakdownPanel;
    DashedPlaceholder *_breakdownPlaceholder;
    StorageBreakdown *_breakdown;

    StorageDiagnosticsPanel *_diagnostics;

    MetricRow *_metrics;
    MetricColumn *_freeSpace;
    MetricColumn *_reclaimable;
    MetricColumn *_reviewFirst;
    MetricColumn *_relocatable;

    DetailRow *_detail;
    DetailBlock *_folders;
    ViewStack *_folderList;
    TextView *_foldersEmpty;
    TextView *_sizesNote;
    KeyedList<StorageFolderRow> _folderRows;
    DetailBlock *_whyHere;
    TextView *_whyHereBody;
    InlineRowAction *_backToOverview;
    DetailBlock *_yourData;
    ViewStack *_yourDataRows;
    LabelValueLine *_savedTests;
    LabelValueLine *_gamingSessions;
    LabelValueLine *_timelineEntries;
    ViewStack *_yourDataFooter;
    SecondaryAction *_exportSupportBundle;
    InlineRowAction *_deleteAppData;
};

} // namespace lagwarden
