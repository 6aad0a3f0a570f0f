#pragma once

#include <optional>

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "models/storage/storage_insight.h"
#include "ui/desktop/desktop_navigation.h"
#include "ui/runtime/keyed_list.h"

namespace lagwarden {

class AppController;
class DeviceCareController;
class SupportController;
class DashedPlaceholder;
class DetailBlock;
class DetailRow;
class HeroLayout;
class InlineRowAction;
class LabelValueLine;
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
    StorageSurface(AppController *controller, DeviceCareController *deviceCare, SupportController *support,
        SelectSection select, QWidget *parent = nullptr);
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

    QPointer<AppController> _controller;
    QPointer<DeviceCareController> _deviceCare;
    QPointer<SupportController> _support;
    SelectSection _select;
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
