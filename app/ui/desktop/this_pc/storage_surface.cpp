#include "ui/desktop/this_pc/storage_surface.h"

#include <chrono>

#include <QDir>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "core/async.h"
#include "core/clock.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "state/settings/preferences_controller.h"
#include "state/settings/support_controller.h"
#include "state/this_pc/device_care_controller.h"
#include "ui/design_system/controls/inline_row_action.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/layout/surface_body.h"
#include "ui/design_system/panels/dashed_placeholder.h"
#include "ui/design_system/panels/detail_block.h"
#include "ui/design_system/panels/detail_row.h"
#include "ui/design_system/panels/metric_column.h"
#include "ui/design_system/panels/metric_row.h"
#include "ui/design_system/panels/surface_panel.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/settings/app_data_actions.h"
#include "ui/desktop/surface_layouts.h"
#include "ui/desktop/this_pc/storage_actions.h"
#include "ui/desktop/this_pc/storage_diagnostics_panel.h"
#include "ui/runtime/dialog_layer.h"
#include "ui/runtime/message_bar.h"
#include "ui/runtime/screen_binding.h"

namespace lagwarden {

namespace {

// Long enough to read a path.
constexpr std::chrono::milliseconds sayWhereFor { 8000 };

// Shows `path` in the file manager and, when none took it, says so and where it is, in the window that
// asked: the reason is the last error, which no screen shows.
QCoro::Task<void> revealAndSay(QPointer<QWidget> view, QPointer<DeviceCareController> care, QString path)
{
    if (!care)
        co_return;
    const bool shown = co_await care->revealStoragePath(path);
    if (shown || !view)
        co_return;
    MessageBar::of(view)->showMessage(
        appStrings(view).storageRevealFailed(QDir::toNativeSeparators(path)), sayWhereFor);
}

const QColor warningColor { 0xFB923C };
const QColor reclaimableColor { 0xFACC15 };
const QColor segmentColors[]
    = { QColor(0xFB923C), QColor(0xA78BFA), QColor(0xFACC15), QColor(0x22D3EE), QColor(0x4ADE80) };

constexpr int breakdownCount = 5;
constexpr int folderCount = 6;

// A text at the start and a value at the end of one line from `left`, the value at its natural width and
// the text cut to what is left; places them at `y` when `apply` is set and returns the line's height.
int arrangeLine(TextView *text, TextView *value, int left, int y, int width, bool apply)
{
    const int valueWidth = int(std::ceil(value->naturalWidth()));
    const int textWidth = std::max(0, width - left - valueWidth - 12);
    const int height = std::max(heightOf(text, textWidth), heightOf(value, valueWidth));
    if (apply) {
        text->setGeometry(left, y, textWidth, height);
        value->setGeometry(width - valueWidth, y, valueWidth, height);
    }
    return height;
}

} // namespace

// The bar of where the space went, split by finding, and one legend line per finding below it.
class StorageBreakdown : public ResponsiveWidget {
public:
    explicit StorageBreakdown(QWidget *parent)
        : ResponsiveWidget(parent)
    {
        setObjectName(QStringLiteral("storage-breakdown"));
        for (int index = 0; index < breakdownCount; ++index) {
            Legend legend;
            legend.title = new TextView(LagwardenType::listRow(), this);
            legend.title->setObjectName(QStringLiteral("storage-breakdown-title-") + QString::number(index));
            legend.title->setWraps(false);
            legend.title->setElides(true);
            legend.bytes = new TextView(LagwardenType::monoValue(), this);
            legend.bytes->setObjectName(QStringLiteral("storage-breakdown-bytes-") + QString::number(index));
            legend.bytes->setWraps(false);
            legend.title->hide();
            legend.bytes->hide();
            _legends.append(legend);
        }
    }

    void setFindings(const QList<StorageFinding> &findings)
    {
        if (findings == _findings)
            return;
        _findings = findings;
        _shares = StorageSurface::breakdownShares(findings);
        for (int index = 0; index < breakdownCount; ++index) {
            const bool shown = index < findings.size();
            _legends[index].title->setVisible(shown);
            _legends[index].bytes->setVisible(shown);
            if (shown) {
                _legends[index].title->setText(findings[index].title);
                _legends[index].bytes->setText(formatBytes(findings[index].bytes, appStrings(this)));
            }
        }
        relayout();
        update();
    }
    const QList<int> &shares() const { return _shares; }

protected:
    int arrange(int width, bool apply) const override
    {
        int y = barHeight + 14;
        for (int index = 0; index < _shares.size(); ++index) {
            const Legend &legend = _legends[index];
            // The 7 px dot and its gap come first.
            const int lineHeight = arrangeLine(legend.title, legend.bytes, 7 + 10, y, width, apply);
            y += lineHeight + (index + 1 < _shares.size() ? 8 : 0);
        }
        return y;
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QRectF bar(0, 0, width(), barHeight);
        QPainterPath clip;
        clip.addRoundedRect(bar, barHeight / 2.0, barHeight / 2.0);
        painter.save();
        painter.setClipPath(clip);
        painter.fillRect(bar, LagwardenColors::track);
        int total = 0;
        for (int share : _shares)
            total += share;
        double x = 0;
        for (int index = 0; index < _shares.size(); ++index) {
            const double segment = total > 0 ? width() * double(_shares[index]) / total : 0;
            painter.fillRect(QRectF(x, 0, segment, barHeight), segmentColors[index % breakdownCount]);
            x += segment;
        }
        painter.restore();
        for (int index = 0; index < _shares.size(); ++index) {
            const QRect title = _legends[index].title->geometry();
            painter.setBrush(segmentColors[index % breakdownCount]);
            painter.drawEllipse(QRectF(0, title.center().y() - 3.5, 7, 7));
        }
    }

private:
    static constexpr int barHeight = 12;
    struct Legend {
        TextView *title = nullptr;
        TextView *bytes = nullptr;
    };
    QList<Legend> _legends;
    QList<StorageFinding> _findings;
    QList<int> _shares;
};

// One of the biggest folders: its path (or title) and size on one line, its storage actions below.
class StorageFolderRow : public ResponsiveWidget {
public:
    StorageFolderRow(const QString &key, QWidget *parent)
        : ResponsiveWidget(parent)
        , _path(new TextView(LagwardenType::monoValue(), this))
        , _bytes(new TextView(LagwardenType::monoValue(), this))
        , _actions(new StorageActions(this))
    {
        setObjectName(key);
        _path->setObjectName(key + QStringLiteral("-path"));
        _path->setWraps(false);
        _path->setElides(true);
        _bytes->setObjectName(key + QStringLiteral("-bytes"));
        _bytes->setWraps(false);
    }

    void update(const StorageFinding &finding, StorageActionsProps actions)
    {
        _path->setText(finding.path.isEmpty() ? finding.title : finding.path);
        _bytes->setText(formatBytes(finding.bytes, appStrings(this)));
        actions.key = objectName() + QStringLiteral("-actions");
        _actions->setProps(std::move(actions));
    }

protected:
    int arrange(int width, bool apply) const override
    {
        const int lineHeight = arrangeLine(_path, _bytes, 0, 0, width, apply);
        const int actionsHeight = heightOf(_actions, width);
        if (apply)
            _actions->setGeometry(0, lineHeight + 8, width, actionsHeight);
        return lineHeight + (actionsHeight > 0 ? 8 + actionsHeight : 0);
    }

private:
    TextView *_path;
    TextView *_bytes;
    StorageActions *_actions;
};

StorageSurface::StorageSurface(PreferencesController *preferences, DeviceCareController *deviceCare,
    SupportController *support, const Clock &clock, Options options, QWidget *parent)
    : QWidget(parent)
    , _preferences(preferences)
    , _deviceCare(deviceCare)
    , _support(support)
    , _clock(clock)
    , _options(std::move(options))
    , _body(new SurfaceBody(this))
    , _folderRows(this)
{
    setObjectName(QStringLiteral("storage-surface"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_body);

    _hero = new HeroLayout(this);
    _hero->setObjectName(QStringLiteral("storage-hero"));
    _heroText = new ViewStack(this);
    _meta = textView(QStringLiteral("storage-meta"), LagwardenType::monoLabel(), this);
    _headline = textView(QStringLiteral("storage-headline"), LagwardenType::verdict(), this);
    _bodyText = textView(QStringLiteral("storage-body"), LagwardenType::body(), this);
    _actions = new ViewLine(10, this);
    _scan = new PrimaryAction({}, this);
    _deepScan = new SecondaryAction({}, this);
    _cancel = new SecondaryAction({}, this);
    _reveal = new SecondaryAction({}, this);
    _breakdownPanel = new SurfacePanel(this);
    _breakdownPlaceholder = new DashedPlaceholder({ QStringLiteral("storage-breakdown-placeholder"), 140 }, this);
    _breakdown = new StorageBreakdown(this);

    _diagnostics = new StorageDiagnosticsPanel(this);
    _diagnostics->hide(); // until an insight has diagnostics

    _metrics = new MetricRow({}, this);
    _freeSpace = new MetricColumn({}, this);
    _reclaimable = new MetricColumn({}, this);
    _reviewFirst = new MetricColumn({}, this);
    _relocatable = new MetricColumn({}, this);

    _detail = new DetailRow({}, this);
    _folders = new DetailBlock({}, this);
    _folderList = new ViewStack(this);
    _folderList->setObjectName(QStringLiteral("storage-folder-list"));
    _foldersEmpty = textView(QStringLiteral("storage-folders-empty"), LagwardenType::interpretation(), this);
    _sizesNote = textView(QStringLiteral("storage-sizes-note"), LagwardenType::interpretation(), this);
    _whyHere = new DetailBlock({}, this);
    _whyHereBody = textView(QStringLiteral("storage-why-here-body"), LagwardenType::body(), this);
    _backToOverview = new InlineRowAction({}, this);
    _yourData = new DetailBlock({}, this);
    _yourDataRows = new ViewStack(this);
    _savedTests = new LabelValueLine(QStringLiteral("storage-row-saved-tests"), 6, this, QStringLiteral("-count"));
    _gamingSessions
        = new LabelValueLine(QStringLiteral("storage-row-gaming-sessions"), 6, this, QStringLiteral("-count"));
    _timelineEntries
        = new LabelValueLine(QStringLiteral("storage-row-timeline-entries"), 6, this, QStringLiteral("-count"));
    _yourDataFooter = new ViewStack(this);
    _yourDataFooter->setObjectName(QStringLiteral("storage-your-data-footer"));
    _exportSupportBundle = new SecondaryAction({}, this);
    _deleteAppData = new InlineRowAction({}, this);

    ScreenBinding *binding = bindScreen(this, deviceCare, [this] { _refresh(); });
    binding->follow(preferences);
    // The app data block counts the saved tests, the sessions and the timeline entries.
    if (_options.records.follow)
        _options.records.follow(*binding);
}

StorageSurface::~StorageSurface() = default;

std::optional<StorageDrive> StorageSurface::_systemDrive(const std::optional<StorageInsight> &insight)
{
    if (!insight || insight->drives.isEmpty())
        return std::nullopt;
    for (const StorageDrive &drive : insight->drives)
        if (drive.isSystem)
            return drive;
    return insight->drives.first();
}

std::optional<QString> StorageSurface::_revealTarget(const std::optional<StorageInsight> &insight)
{
    if (const std::optional<StorageDrive> drive = _systemDrive(insight); drive && !drive->letter.isEmpty())
        return drive->letter;
    if (insight && !insight->findings.isEmpty())
        return insight->largestFirst().first().path;
    return std::nullopt;
}

QList<int> StorageSurface::breakdownShares(const QList<StorageFinding> &findings)
{
    // 128-bit sums and products: five findings near the 64-bit limit (a corrupted or hostile state file)
    // would overflow the total, and bytes times 1000 overflows from 9.2 PB.
    __int128 total = 0;
    for (const StorageFinding &finding : findings)
        total += finding.bytes;
    QList<int> shares;
    for (const StorageFinding &finding : findings) {
        if (total <= 0) {
            shares.append(1);
            continue;
        }
        const qint64 share = qint64((__int128(finding.bytes) * 1000) / total);
        shares.append(int(std::clamp<qint64>(share, 1, 1000)));
    }
    return shares;
}

void StorageSurface::_refresh()
{
    if (!_deviceCare)
        return;
    const std::optional<StorageInsight> &insight = _deviceCare->lastStorageInsight();
    const bool compact = _preferences && _preferences->compactLayout();
    _refreshHero(insight, compact);
    _refreshMetrics(insight, compact);
    _refreshDetail(insight, compact);

    QList<SurfaceRow> rows { { _hero, std::nullopt } };
    if (insight && !insight->diagnostics.isEmpty()) {
        QPointer<DeviceCareController> care = _deviceCare;
        StorageDiagnosticsPanelProps panel;
        panel.diagnostics = insight->diagnostics;
        panel.onReveal = [care, view = QPointer<QWidget>(this)](
                             QString path) -> QCoro::Task<void> { return revealAndSay(view, care, std::move(path)); };
        panel.onExplain = [care](StorageDiagnostic diagnostic) -> QCoro::Task<void> {
            return care ? care->explainStorageDiagnostic(std::move(diagnostic))
                        : []() -> QCoro::Task<void> { co_return; }();
        };
        panel.explaining = _deviceCare->storageExplanationsInFlight();
        panel.explanationErrors = _deviceCare->storageExplanationErrors();
        panel.now = _clock.now();
        panel.openUrl = _diagnostics->props().openUrl;
        _diagnostics->setProps(std::move(panel));
        rows.append({ _diagnostics, std::nullopt });
    }
    rows.append({ _metrics, std::nullopt });
    rows.append({ _detail, 200.0 });
    _body->setProps({ QStringLiteral("storage"), rows, compact });
}

void StorageSurface::_refreshHero(const std::optional<StorageInsight> &insight, bool compact)
{
    const AppLocalizations strings = appStrings(this);
    const QLocale locale(strings.localeName());
    const bool busy = _deviceCare->isStorageBusy();
    const bool supported = _deviceCare->supportsStorageInsight();
    const bool sandboxed = insight && !insight->sawFilesystem;
    const std::optional<StorageDrive> drive = _systemDrive(insight);

    QString meta;
    if (!insight)
        meta = busy ? strings.deskRarozUzadScanning() : strings.overviewStatusNotChecked();
    else
        meta = strings.deskStorageScanSummary(formatClock(insight->scannedAt.at.toDateTimeLocal()),
            insight->isDeepScan ? strings.deskStorageDeepScanLabel() : strings.deskStorageQuickScanLabel());
    _meta->setText(locale.toUpper(meta));

    // "System Data" is a macOS category, and only there are the caches, snapshots and trash measured:
    // elsewhere the headlines speak of neither.
    const bool macos = _options.host.isMacos;
    QString headline;
    if (!insight)
        headline
            = macos ? strings.deskStorageFindOutWhatIsUsingDisk() : strings.deskStorageFindOutWhatIsUsingDiskOther();
    else if (sandboxed)
        headline = strings.deskStorageSandboxedNote();
    else if (!drive && !insight->diagnostics.isEmpty())
        headline = strings.storageDiagNoCapacity();
    else if (!drive && insight->findings.isEmpty())
        headline = macos ? strings.deskStorageNothingWorthClearing() : strings.deskStorageNothingWorthClearingOther();
    else if (!drive)
        headline = strings.storageHeadlineNoDrive(formatBytes(insight->safelyReclaimableBytes(), strings));
    else
        headline = strings.storageHeadlineMeasured(
            formatBytes(drive->freeBytes, strings), formatBytes(drive->totalBytes, strings));
    _headline->setText(headline);
    _bodyText->setText(strings.storageBodyReadOnly());

    QPointer<DeviceCareController> controller = _deviceCare;
    PrimaryActionProps scan;
    scan.key = QStringLiteral("storage-scan");
    scan.label = insight ? strings.storageActionScanAgain() : strings.storageActionScanNow();
    scan.icon = AppIcon::outlined(QStringLiteral("cleaning_services"));
    if (!busy && supported)
        scan.onPressed = [controller] {
            if (controller)
                detach(controller->inspectStorage(false), QStringLiteral("storage.scan"));
        };
    _scan->setProps(scan);
    SecondaryActionProps deep;
    deep.key = QStringLiteral("storage-deep-scan");
    deep.label = strings.deskDeepScan();
    if (supported)
        deep.onPressed = [controller] {
            if (controller)
                detach(controller->inspectStorage(true), QStringLiteral("storage.deep_scan"));
        };
    _deepScan->setProps(deep);
    SecondaryActionProps cancel;
    cancel.key = QStringLiteral("storage-cancel");
    // The same word in every language.
    cancel.label = QStringLiteral("Cancel");
    cancel.onPressed = [controller] {
        if (controller)
            controller->cancelStorageScan();
    };
    _cancel->setProps(cancel);
    SecondaryActionProps reveal;
    reveal.key = QStringLiteral("storage-reveal");
    reveal.label = strings.storageActionReveal();
    reveal.muted = true;
    if (_revealTarget(insight))
        reveal.onPressed = [controller, view = QPointer<QWidget>(_reveal)] {
            // Worked out again now: the insight may have changed since the hero was drawn.
            if (!controller)
                return;
            if (const std::optional<QString> target = _revealTarget(controller->lastStorageInsight()))
                detach(revealAndSay(view, controller, *target), QStringLiteral("storage.reveal"));
        };
    _reveal->setProps(reveal);
    _deepScan->setVisible(!busy);
    _cancel->setVisible(busy);
    _actions->setViews({ _scan, busy ? static_cast<QWidget *>(_cancel) : _deepScan, _reveal });
    _heroText->setViews({ { _meta, 0 }, { _headline, 10 }, { _bodyText, 12 }, { _actions, 20 } });
    // After setViews, which shows what it adopts.
    _bodyText->setVisible(!sandboxed);

    QList<StorageFinding> shown;
    if (insight)
        shown = insight->largestFirst().mid(0, breakdownCount);
    _breakdown->setFindings(shown);
    _breakdownPlaceholder->setVisible(shown.isEmpty());
    _breakdown->setVisible(!shown.isEmpty());
    _breakdownPanel->setProps({ QStringLiteral("storage-breakdown-panel"),
        shown.isEmpty() ? static_cast<QWidget *>(_breakdownPlaceholder) : _breakdown, strings.storagePanelTitle(),
        std::nullopt, nullptr, QMargins(16, 16, 16, 16) });
    _hero->setViews(_heroText, _breakdownPanel, compact);
}

void StorageSurface::_refreshMetrics(const std::optional<StorageInsight> &insight, bool compact)
{
    const AppLocalizations strings = appStrings(this);
    const QString notMeasured = strings.overviewInterpNotMeasured();
    const std::optional<StorageDrive> drive = _systemDrive(insight);
    std::optional<double> freeFraction;
    if (drive && drive->totalBytes > 0)
        freeFraction = double(drive->freeBytes) / double(drive->totalBytes);
    const bool measured = insight && insight->sawFilesystem;
    const std::optional<qint64> reclaimable
        = measured ? std::optional(insight->safelyReclaimableBytes()) : std::nullopt;
    const std::optional<qint64> reviewable = measured ? std::optional(insight->reviewableBytes()) : std::nullopt;
    const std::optional<qint64> relocatable = measured ? std::optional(insight->relocatableBytes()) : std::nullopt;
    const auto formatted = [&strings](const std::optional<qint64> &bytes) {
        return bytes ? std::optional(formatBytes(*bytes, strings)) : std::nullopt;
    };

    MetricColumnProps free;
    free.key = QStringLiteral("storage-metric-free-space");
    free.label = strings.storageMetricFreeSpace();
    free.value = drive ? std::optional(formatBytes(drive->freeBytes, strings)) : std::nullopt;
    const bool low = freeFraction && *freeFraction < 0.1;
    free.interpretation = !freeFraction ? notMeasured
        : low                           ? strings.storageInterpFreeLow()
                                        : strings.storageInterpFreeComfortable();
    if (low)
        free.color = warningColor;
    _freeSpace->setProps(free);

    MetricColumnProps reclaim;
    reclaim.key = QStringLiteral("storage-metric-reclaimable");
    reclaim.label = strings.storageMetricReclaimable();
    reclaim.value = formatted(reclaimable);
    const bool anyReclaimable = reclaimable && *reclaimable >= 1;
    reclaim.interpretation = anyReclaimable ? strings.deskStorageCanBeClearedSafely(formatBytes(*reclaimable, strings))
                                            : strings.storageInterpNoneReclaimable();
    if (anyReclaimable)
        reclaim.color = reclaimableColor;
    if (!reclaimable)
        reclaim.emptyInterpretation = notMeasured;
    _reclaimable->setProps(reclaim);

    MetricColumnProps review;
    review.key = QStringLiteral("storage-metric-review-first");
    review.label = strings.storageMetricReviewFirst();
    review.value = formatted(reviewable);
    review.interpretation = reviewable && *reviewable >= 1
        ? strings.deskStorageReviewableBytes(formatBytes(*reviewable, strings))
        : strings.storageInterpNothingToReview();
    if (!reviewable)
        review.emptyInterpretation = notMeasured;
    _reviewFirst->setProps(review);

    MetricColumnProps relocate;
    relocate.key = QStringLiteral("storage-metric-relocatable");
    relocate.label = strings.storageMetricRelocatable();
    relocate.value = formatted(relocatable);
    relocate.interpretation = relocatable && *relocatable >= 1 ? strings.storageInterpRelocatable()
                                                               : strings.storageInterpNoneRelocatable();
    if (!relocatable)
        relocate.emptyInterpretation = notMeasured;
    _relocatable->setProps(relocate);

    _metrics->setProps({ QStringLiteral("storage-metrics"), { _freeSpace, _reclaimable, _reviewFirst, _relocatable },
        compact, anyReclaimable ? std::optional(1) : std::nullopt });
}

void StorageSurface::_refreshDetail(const std::optional<StorageInsight> &insight, bool compact)
{
    const AppLocalizations strings = appStrings(this);
    QPointer<DeviceCareController> care = _deviceCare;

    QList<StorageFinding> findings;
    if (insight)
        findings = insight->largestFirst().mid(0, folderCount);
    const bool busy = _deviceCare->isStorageBusy();
    const QList<StorageFolderRow *> rows = _folderRows.sync(
        findings, [](const StorageFinding &finding) { return finding.path.isEmpty() ? finding.title : finding.path; },
        [this](const StorageFinding &finding) {
            return new StorageFolderRow(
                QStringLiteral("storage-folder-") + (finding.path.isEmpty() ? finding.title : finding.path), this);
        },
        [&](StorageFolderRow *row, const StorageFinding &finding) {
            StorageActionsProps actions;
            actions.finding = finding;
            actions.refusal = _deviceCare->storageRefusalFor(finding);
            actions.busy = busy;
            actions.onReclaim = [care](StorageFinding target) -> QCoro::Task<ReclaimOutcome> {
                if (!care)
                    return []() -> QCoro::Task<ReclaimOutcome> {
                        co_return ReclaimOutcome::refused(ReclaimRefusal::unreadable);
                    }();
                return care->reclaimStorage(std::move(target));
            };
            actions.onRelocate = [care](StorageFinding target, QString volume) -> QCoro::Task<RelocationOutcome> {
                if (!care)
                    return []() -> QCoro::Task<RelocationOutcome> {
                        co_return RelocationOutcome::refused(RelocationRefusal::copyFailed);
                    }();
                return care->relocateStorage(std::move(target), std::move(volume));
            };
            actions.onListVolumes = [care]() -> QCoro::Task<QList<ExternalVolume>> {
                if (!care)
                    return []() -> QCoro::Task<QList<ExternalVolume>> { co_return QList<ExternalVolume> {}; }();
                return care->externalVolumes();
            };
            row->update(finding, std::move(actions));
        });
    QList<std::pair<QWidget *, int>> folderViews;
    for (StorageFolderRow *row : rows)
        folderViews.append({ row, folderViews.isEmpty() ? 0 : 14 });
    _foldersEmpty->setText(strings.overviewInterpNotMeasured());
    if (rows.isEmpty())
        folderViews.append({ _foldersEmpty, 0 });
    _foldersEmpty->setVisible(rows.isEmpty());
    _folderList->setViews(folderViews);
    _sizesNote->setText(strings.storageSizesOnlyNote());
    _folders->setProps({ QStringLiteral("storage-folders"), strings.storageBiggestFoldersTitle(), _folderList,
        std::nullopt, std::nullopt, _sizesNote });

    _whyHereBody->setText(strings.storageWhyHereBody());
    SelectSection select = _options.select;
    _backToOverview->setProps({ QStringLiteral("storage-back-to-overview"), strings.storageBackToOverview(),
        std::nullopt, std::nullopt, std::nullopt, [select] {
            if (select)
                select(DesktopSection::home);
        } });
    _whyHere->setProps({ QStringLiteral("storage-why-here"), strings.storageWhyHereTitle(), _whyHereBody, std::nullopt,
        std::nullopt, _backToOverview });

    const AppDataCounts counts = _options.records.now();
    _savedTests->set(strings.accountRowSavedTests(), QString::number(counts.savedTests));
    _gamingSessions->set(strings.storageRowGamingSessions(), QString::number(counts.gamingSessions));
    _timelineEntries->set(strings.storageRowTimelineEntries(), QString::number(counts.timelineEntries));
    _yourDataRows->setViews({ { _savedTests, 0 }, { _gamingSessions, 0 }, { _timelineEntries, 0 } });
    QPointer<StorageSurface> self(this);
    SecondaryActionProps exportBundle;
    exportBundle.key = QStringLiteral("storage-export-support-bundle");
    exportBundle.label = strings.deskExportSupportBundle();
    exportBundle.stretched = true;
    exportBundle.onPressed = [self, support = _support] {
        detach(exportSupportBundleFrom(self.data(), support), QStringLiteral("storage.export_support_bundle"));
    };
    _exportSupportBundle->setProps(exportBundle);
    _deleteAppData->setProps({ QStringLiteral("storage-delete-app-data"), strings.storageDeleteAppData(),
        AppIcon::outlined(QStringLiteral("delete")), AppIcon::outlined(QStringLiteral("chevron_right")), std::nullopt,
        [self, records = _options.records] {
            detach(deleteAllAppData(self.data(), records,
                       { QStringLiteral("storage-delete-app-data-dialog"), QStringLiteral("storage-delete"), 10, 2 }),
                QStringLiteral("storage.delete_app_data"));
        } });
    _yourDataFooter->setViews({ { _exportSupportBundle, 0 }, { _deleteAppData, 10 } });
    _yourData->setProps({ QStringLiteral("storage-your-data"), strings.storageYourDataTitle(), _yourDataRows,
        std::nullopt, std::nullopt, _yourDataFooter });

    _detail->setProps({ QStringLiteral("storage-detail"), { _folders, _whyHere, _yourData }, {}, compact });
}

} // namespace lagwarden
