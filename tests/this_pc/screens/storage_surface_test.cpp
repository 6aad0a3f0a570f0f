#include "ui/desktop/this_pc/storage_surface.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "l10n/app_locale.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localization_scope.h"
#include "services/platform/desktop_command_runner.h"
#include "services/platform/file_revealer.h"
#include "services/this_pc/storage_assessment_policy.h"
#include "services/this_pc/storage_explanation_service.h"
#include "state/app_controller.h"
#include "state/settings/support_controller.h"
#include "state/settings/updates_controller.h"
#include "state/this_pc/device_care_controller.h"
#include "support/catalog_stand_in.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/identity_fakes.h"
#include "support/read_only_folder.h"
#include "support/scoped_environment.h"
#include "support/screen_layers.h"
#include "support/screen_test_kit.h"
#include "support/service_stand_in.h"
#include "support/storage_tree.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/inline_row_action.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/layout/surface_body.h"
#include "ui/design_system/panels/metric_column.h"
#include "ui/design_system/panels/metric_row.h"
#include "ui/design_system/text/text_view.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/home/dashboard_page.h"
#include "ui/desktop/this_pc/device_care_surface.h"
#include "ui/desktop/this_pc/storage_actions.h"
#include "ui/desktop/this_pc/storage_diagnostics_panel.h"
#include "ui/runtime/dialog_layer.h"
#include "ui/runtime/message_bar.h"

namespace lagwarden {
namespace {

using test::FakeCommandResponse;
using test::findByKey;

class RecordingRevealer final : public FileRevealer {
public:
    mutable QStringList revealed;
    // A desktop on which no file manager answers.
    bool fails = false;
    QCoro::Task<void> reveal(QString path) const override
    {
        revealed.append(path);
        if (fails)
            throw FileRevealError("no file manager answered");
        co_return;
    }
};

// The This PC section over a real controller whose home is the test's tree (macOS layout, volumes beside
// it on a device of their own), on a simulated Mac. The macOS tools are missing; du answers for the
// folders a test sizes.
class StorageScreen : public ::testing::Test {
public:
    StorageScreen()
    {
        kit.host = HostPlatform::macos();
        kit.storage = tree.platform();
        kit.storage.deviceOf = [volumes = tree.volumes()](const QString &path) {
            return DeviceLookup { path.startsWith(volumes) ? 2u : 1u, 0 };
        };
        kit.commands->setUnscripted(FakeCommandResponse::unavailable());
        kit.fileRevealer = revealer;
        kit.storageExplanation = &explanations;
        tree.makeFolder(QStringLiteral("home/Library/Preferences"));
        tree.makeFolder(QStringLiteral("Volumes"));
    }
    ~StorageScreen() override
    {
        if (DialogLayer *layer = window ? window->findChild<DialogLayer *>() : nullptr)
            layer->closeAll();
        window.reset();
        controller.reset();
        test::settle();
    }

    // du -sk answers `kib` for what a folder of home holds.
    void sized(const QString &relative, qint64 kib)
    {
        const QString path = tree.home() + QLatin1Char('/') + relative;
        kit.commands->script(QStringLiteral("du"), { QStringLiteral("-sk"), path },
            FakeCommandResponse::exits(0, tree.duLine(path, kib)));
    }
    void storeInsight(const StorageInsight &insight)
    {
        Json state;
        state["lastStorageInsight"] = insight.toJson();
        dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), json::dump(state));
    }
    AppController &start()
    {
        controller = test::composeControllers(kit.services(), features);
        EXPECT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
        return *controller;
    }
    // The section as the shell shows it, in a window of `size`.
    void show(QSize size = QSize(1440, 1400))
    {
        window = std::make_unique<QWidget>();
        if (language)
            (new LocalizationScope(window.get()))->setLocale(AppLocale::fromName(*language));
        DashboardPage::Options options;
        options.select = [this](DesktopSection section) { selected.append(section); };
        page = new DashboardPage(features.with(controller.get()), DesktopSection::thisPc, options, window.get());
        (new QVBoxLayout(window.get()))->addWidget(page);
        test::showAt(window.get(), size);
    }
    QWidget *view(const QString &key) const
    {
        QWidget *found = findByKey(window.get(), key);
        EXPECT_NE(found, nullptr) << key.toStdString();
        return found;
    }
    QString text(const QString &key) const
    {
        auto *found = qobject_cast<TextView *>(view(key));
        return found ? found->text() : QString();
    }
    bool shown(const QString &key) const { return test::isShownIn(window.get(), key); }
    ActionButton *button(const QString &key) const
    {
        QWidget *found = view(key);
        if (auto *primary = qobject_cast<PrimaryAction *>(found))
            return primary->button();
        if (auto *secondary = qobject_cast<SecondaryAction *>(found))
            return secondary->button();
        return qobject_cast<ActionButton *>(found);
    }
    MetricColumnProps metric(const QString &key) const
    {
        auto *column = qobject_cast<MetricColumn *>(view(key));
        return column ? column->props() : MetricColumnProps {};
    }
    DialogLayer *dialogs() const { return DialogLayer::of(window.get()); }
    QWidget *openedDialog(const QString &key) const { return test::openedDialog(window.get(), key); }
    QString messageShown() const { return test::messageShown(window.get()); }
    void refreshed() const
    {
        test::spinUntil([] { return true; }, std::chrono::milliseconds(0));
        test::settle();
    }
    QString folderKey(const QString &relative) const
    {
        return QStringLiteral("storage-folder-") + tree.home() + QLatin1Char('/') + relative;
    }
    AppLocalizations strings() const { return appStrings(window.get()); }
    // This machine's storage platform as the entry point makes it for a user whose home is the tree's,
    // with the conventions' own cache and data folders of that home.
    StoragePlatform thisMachineOverTheTree() const
    {
        test::ScopedEnvironment environment;
        environment.set("HOME", tree.home().toUtf8());
        environment.set("XDG_CACHE_HOME", {});
        environment.set("XDG_DATA_HOME", {});
        return StoragePlatform::forThisMachine();
    }

    // The window's language; none: English.
    std::optional<QString> language;
    test::TempAppDirectories dirs;
    // An hour on: the status change times of the tree's entries are old, so their age is what the test sets
    // as their modification time.
    test::FakeClock clock { SystemClock().now().addSeconds(3600) };
    test::StorageTree tree;
    test::ControllerKit kit { dirs.directories(), clock };
    std::shared_ptr<RecordingRevealer> revealer = std::make_shared<RecordingRevealer>();
    test::ServiceStandIn stand;
    StorageExplanationService explanations { std::make_shared<QNetworkAccessManager>(), stand.baseUrl(),
        std::make_shared<test::FixedIdentityStore>(), clock };
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<QWidget> window;
    DashboardPage *page = nullptr;
    QList<DesktopSection> selected;
};

TEST_F(StorageScreen, FirstStartShowsNothingMeasuredAndOffersBothScans)
{
    start();
    show();
    const AppLocalizations s = strings();
    EXPECT_EQ(text(QStringLiteral("storage-meta")), s.overviewStatusNotChecked().toUpper());
    EXPECT_EQ(text(QStringLiteral("storage-headline")), s.deskStorageFindOutWhatIsUsingDisk());
    EXPECT_TRUE(shown(QStringLiteral("storage-body")));
    EXPECT_TRUE(button(QStringLiteral("storage-scan"))->isEnabled());
    EXPECT_EQ(button(QStringLiteral("storage-scan"))->labelView()->text(), s.storageActionScanNow());
    EXPECT_TRUE(button(QStringLiteral("storage-deep-scan"))->isEnabled());
    EXPECT_FALSE(shown(QStringLiteral("storage-cancel")));
    EXPECT_FALSE(button(QStringLiteral("storage-reveal"))->isEnabled());
    EXPECT_TRUE(shown(QStringLiteral("storage-breakdown-placeholder")));
    EXPECT_FALSE(shown(QStringLiteral("storage-breakdown")));
    for (const char *key : { "storage-metric-free-space", "storage-metric-reclaimable", "storage-metric-review-first",
             "storage-metric-relocatable" }) {
        SCOPED_TRACE(key);
        const MetricColumnProps props = metric(QString::fromLatin1(key));
        EXPECT_FALSE(props.value);
        EXPECT_EQ(props.emptyInterpretation.value_or(props.interpretation), s.overviewInterpNotMeasured());
    }
    EXPECT_TRUE(shown(QStringLiteral("storage-folders-empty")));
    EXPECT_EQ(text(QStringLiteral("storage-folders-empty")), s.overviewInterpNotMeasured());
    EXPECT_FALSE(shown(QStringLiteral("storage-diagnostics")));
    EXPECT_EQ(findByKey<MetricRow>(window.get(), QStringLiteral("storage-metrics"))->props().leadIndex, std::nullopt);
    test::grabPng(window.get(), QStringLiteral("storage-before-scan-1440"));
    window->resize(760, 1400);
    test::settle();
    test::grabPng(window.get(), QStringLiteral("storage-before-scan-760"));
}

// This machine's own storage platform and programs over a home in the test's tree: the scan sizes its
// folders, reads none of the evidence only macOS gives, and the view speaks of no macOS category before
// or after it.
TEST_F(StorageScreen, OnThisSystemTheViewSpeaksOfNoMacosCategory)
{
    kit.storage = thisMachineOverTheTree();
    kit.host = HostPlatform::running();
    kit.systemCommands = std::make_shared<ProcessDesktopCommandRunner>();
    start();
    show();
    const AppLocalizations s = strings();
    EXPECT_EQ(text(QStringLiteral("storage-headline")), s.deskStorageFindOutWhatIsUsingDiskOther());
    // A scan whose insight has `findings` findings.
    const auto scan = [&](qsizetype findings) {
        test::click(button(QStringLiteral("storage-scan")));
        ASSERT_TRUE(test::spinUntil(
            [&] {
                return !features.deviceCare->isStorageBusy() && features.deviceCare->lastStorageInsight()
                    && features.deviceCare->lastStorageInsight()->findings.size() == findings;
            },
            std::chrono::seconds(60)));
        refreshed();
        EXPECT_TRUE(features.deviceCare->lastStorageInsight()->diagnostics.isEmpty());
        EXPECT_FALSE(shown(QStringLiteral("storage-diagnostics")));
    };

    // Nothing found: no claim about caches, snapshots or trash; the headline is the home volume's space.
    scan(0);
    const QList<StorageDrive> drives = features.deviceCare->lastStorageInsight()->drives;
    ASSERT_EQ(drives.size(), 1);
    EXPECT_EQ(text(QStringLiteral("storage-headline")),
        s.storageHeadlineMeasured(formatBytes(drives[0].freeBytes), formatBytes(drives[0].totalBytes)));

    tree.writeFile(QStringLiteral("home/Downloads/film.mov"), QByteArray(256 * 1024, 'm'));
    scan(1);
    EXPECT_TRUE(shown(folderKey(QStringLiteral("Downloads")) + QStringLiteral("-path")));
    test::grabPng(window.get(), QStringLiteral("storage-elsewhere-after-scan"));
}

// A Linux home as the entry point finds it, with 420 KiB in ~/.cache, 200 KiB in the trash and 500 KiB in
// Downloads, scanned with the real du in the user's language: the cache and the trash are found and may be
// cleared, the home volume's free space is measured, a Clear says that it left an entry because it was
// written recently, and the next scan offers only what a Clear would free, not an emptied folder's block.
struct FreedesktopCase {
    const char *language;
    const char *skipped; // the skip part of the Clear's message
    const char *quickScanned; // the hero's line after a quick scan, its time as %1
    const char *deepScanned; // and after a deep scan
};

class FreedesktopStorageScreen : public StorageScreen, public ::testing::WithParamInterface<FreedesktopCase> { };

TEST_P(FreedesktopStorageScreen, FindsTheCacheAndTrashAndClearsOnlyWhatItOffers)
{
    const FreedesktopCase c = GetParam();
    const Instant old = clock.now().addSeconds(-7 * 24 * 3600);
    tree.writeFile(QStringLiteral("home/.cache/thumbnails/large/one.png"), QByteArray(420 * 1024, 'c'));
    tree.writeFile(QStringLiteral("home/.cache/recent/blob"), QByteArray(4096, 'r'));
    tree.writeFile(QStringLiteral("home/.local/share/Trash/files/old-report.pdf"), QByteArray(200 * 1024, 't'));
    tree.writeFile(QStringLiteral("home/Downloads/film.mov"), QByteArray(500 * 1024, 'd'));
    tree.setModifiedTree(QStringLiteral("home/.cache"), old);
    tree.setModifiedTree(QStringLiteral("home/.local/share/Trash"), old);
    tree.setModifiedTree(QStringLiteral("home/.cache/recent"), clock.now());
    kit.storage = thisMachineOverTheTree();
    kit.host = HostPlatform::running();
    kit.systemCommands = std::make_shared<ProcessDesktopCommandRunner>();
    kit.catalog = test::catalogIn({ QString::fromLatin1(c.language), {} });
    language = QString::fromLatin1(c.language);
    start();
    show(QSize(1440, 900));
    const AppLocalizations s = strings();
    ASSERT_EQ(s.localeName(), QString::fromLatin1(c.language));
    const auto scan = [&] {
        const std::optional<StorageInsight> before = features.deviceCare->lastStorageInsight();
        test::click(button(QStringLiteral("storage-scan")));
        ASSERT_TRUE(test::spinUntil(
            [&] {
                return !features.deviceCare->isStorageBusy() && features.deviceCare->lastStorageInsight()
                    && features.deviceCare->lastStorageInsight() != before;
            },
            std::chrono::seconds(60)));
        refreshed();
    };
    const auto findingAt = [&](const QString &relative) -> std::optional<StorageFinding> {
        for (const StorageFinding &finding : features.deviceCare->lastStorageInsight()->findings)
            if (finding.path == tree.home() + QLatin1Char('/') + relative)
                return finding;
        return std::nullopt;
    };

    scan();
    const StorageInsight insight = *features.deviceCare->lastStorageInsight();
    // The line above the headline reads whole in the user's language, the kind of scan included.
    EXPECT_EQ(text(QStringLiteral("storage-meta")),
        QString::fromUtf8(c.quickScanned).arg(formatClock(insight.scannedAt.at.toDateTimeLocal())));
    const std::optional<StorageFinding> cache = findingAt(QStringLiteral(".cache"));
    const std::optional<StorageFinding> trash = findingAt(QStringLiteral(".local/share/Trash/files"));
    ASSERT_TRUE(cache && trash && findingAt(QStringLiteral("Downloads")));
    EXPECT_GE(cache->bytes, 424 * 1024);
    EXPECT_GE(trash->bytes, 200 * 1024);
    ASSERT_EQ(insight.drives.size(), 1);
    const StorageDrive drive = insight.drives[0];
    EXPECT_EQ(text(QStringLiteral("storage-headline")),
        s.storageHeadlineMeasured(formatBytes(drive.freeBytes, s), formatBytes(drive.totalBytes, s)));
    const MetricColumnProps free = metric(QStringLiteral("storage-metric-free-space"));
    EXPECT_EQ(free.value, formatBytes(drive.freeBytes, s));
    EXPECT_NE(free.interpretation, s.overviewInterpNotMeasured());
    const MetricColumnProps reclaimable = metric(QStringLiteral("storage-metric-reclaimable"));
    EXPECT_EQ(reclaimable.value, formatBytes(cache->bytes + trash->bytes, s));
    EXPECT_EQ(reclaimable.interpretation, s.deskStorageCanBeClearedSafely(formatBytes(cache->bytes + trash->bytes, s)));
    for (const char *relative : { ".cache", ".local/share/Trash/files", "Downloads" })
        EXPECT_TRUE(shown(folderKey(QLatin1String(relative)) + QStringLiteral("-path"))) << relative;
    EXPECT_TRUE(shown(folderKey(QStringLiteral(".cache")) + QStringLiteral("-actions-clear")));
    EXPECT_TRUE(shown(folderKey(QStringLiteral(".local/share/Trash/files")) + QStringLiteral("-actions-clear")));
    // Nothing on the screen speaks of a Mac's folders or tools.
    for (const TextView *view : window->findChildren<TextView *>()) {
        if (view->isVisibleTo(window.get())) {
            EXPECT_FALSE(view->text().contains(QLatin1String("Finder")) || view->text().contains(QLatin1String("Mac")))
                << view->text().toStdString();
        }
    }
    const QString name = QStringLiteral("storage-linux-after-scan-") + QLatin1String(c.language);
    test::grabPng(window.get(), name + QStringLiteral("-1440"));
    window->resize(760, 640);
    test::settle();
    test::grabPng(window.get(), name + QStringLiteral("-760"));
    window->resize(1440, 1400);
    test::settle();

    // The cache: its old entry goes, the one written a moment ago stays, and the message says why. Each
    // Clear is followed by the controller's own scan.
    const auto clear = [&](const QString &relative) {
        test::click(button(folderKey(relative) + QStringLiteral("-actions-clear")));
        QWidget *dialog = openedDialog(QStringLiteral("storage-clear-confirm"));
        EXPECT_NE(dialog, nullptr);
        if (dialog)
            test::click(findByKey(dialog, QStringLiteral("storage-clear-confirm-confirm")));
        const QString said = messageShown();
        EXPECT_TRUE(
            test::spinUntil([&] { return dialogs()->openCount() == 0 && !features.deviceCare->isStorageBusy(); }));
        MessageBar::of(window.get())->dismiss();
        refreshed();
        return said;
    };
    QString message = clear(QStringLiteral(".cache"));
    EXPECT_EQ(message, s.careReclaimClearedWithSkipped(formatBytes(420 * 1024, s), QString::fromUtf8(c.skipped)));
    EXPECT_FALSE(tree.exists(QStringLiteral("home/.cache/thumbnails")));
    EXPECT_TRUE(tree.exists(QStringLiteral("home/.cache/recent/blob")));
    message = clear(QStringLiteral(".local/share/Trash/files"));
    EXPECT_EQ(message, s.careReclaimCleared(formatBytes(200 * 1024, s)));
    EXPECT_TRUE(tree.exists(QStringLiteral("home/.local/share/Trash/files")));

    // The scan after it: the emptied trash is not offered, and the cache only with what is left in it.
    EXPECT_FALSE(findingAt(QStringLiteral(".local/share/Trash/files")));
    EXPECT_FALSE(shown(folderKey(QStringLiteral(".local/share/Trash/files")) + QStringLiteral("-path")));
    const std::optional<StorageFinding> left = findingAt(QStringLiteral(".cache"));
    ASSERT_TRUE(left);
    EXPECT_LE(left->bytes, 8 * 1024) << "the recent entry with its folder's block, not the cache's own";
    EXPECT_EQ(metric(QStringLiteral("storage-metric-reclaimable")).value, formatBytes(left->bytes, s));

    const std::optional<StorageInsight> quick = features.deviceCare->lastStorageInsight();
    test::click(button(QStringLiteral("storage-deep-scan")));
    ASSERT_TRUE(test::spinUntil(
        [&] { return !features.deviceCare->isStorageBusy() && features.deviceCare->lastStorageInsight() != quick; },
        std::chrono::seconds(60)));
    refreshed();
    const StorageInsight deep = *features.deviceCare->lastStorageInsight();
    ASSERT_TRUE(deep.isDeepScan);
    EXPECT_EQ(text(QStringLiteral("storage-meta")),
        QString::fromUtf8(c.deepScanned).arg(formatClock(deep.scannedAt.at.toDateTimeLocal())));
}

INSTANTIATE_TEST_SUITE_P(InGermanAndRussian, FreedesktopStorageScreen,
    ::testing::Values(FreedesktopCase { "de", "1 kürzlich geschriebener Eintrag", "ZULETZT GESCANNT %1 · SCHNELLSCAN",
                          "ZULETZT GESCANNT %1 · TIEFENSCAN" },
        FreedesktopCase { "ru", "1 недавно записанный элемент", "ПОСЛЕДНЕЕ СКАНИРОВАНИЕ %1 · БЫСТРОЕ СКАНИРОВАНИЕ",
            "ПОСЛЕДНЕЕ СКАНИРОВАНИЕ %1 · ГЛУБОКОЕ СКАНИРОВАНИЕ" }),
    [](const ::testing::TestParamInfo<FreedesktopCase> &info) { return std::string(info.param.language); });

TEST_F(StorageScreen, WithoutAHomeFolderNeitherScanCanStart)
{
    kit.storage = StoragePlatform {};
    start();
    ASSERT_FALSE(features.deviceCare->supportsStorageInsight());
    show();
    EXPECT_FALSE(button(QStringLiteral("storage-scan"))->isEnabled());
    EXPECT_FALSE(button(QStringLiteral("storage-deep-scan"))->isEnabled());
}

TEST_F(StorageScreen, TheScanButtonRunsAQuickScanAndShowsWhatItFound)
{
    tree.writeFile(QStringLiteral("home/Library/Caches/com.example/blob"), QByteArray(4096, 'b'));
    tree.writeFile(QStringLiteral("home/Library/Developer/Xcode/DerivedData/App-abc/obj"), QByteArray(8192, 'x'));
    tree.writeFile(QStringLiteral("home/Downloads/film.mov"), QByteArray(2048, 'm'));
    sized(QStringLiteral("Library/Caches"), 64);
    sized(QStringLiteral("Library/Developer/Xcode/DerivedData"), 2048);
    sized(QStringLiteral("Downloads"), 512);
    start();
    show();
    test::click(button(QStringLiteral("storage-scan")));
    ASSERT_TRUE(test::spinUntil(
        [&] { return features.deviceCare->lastStorageInsight() && !features.deviceCare->isStorageBusy(); }));
    refreshed();
    const AppLocalizations s = strings();

    EXPECT_EQ(button(QStringLiteral("storage-scan"))->labelView()->text(), s.storageActionScanAgain());
    EXPECT_TRUE(text(QStringLiteral("storage-meta")).endsWith(s.deskStorageQuickScanLabel().toUpper()));
    EXPECT_TRUE(shown(QStringLiteral("storage-breakdown")));
    EXPECT_FALSE(shown(QStringLiteral("storage-breakdown-placeholder")));
    EXPECT_EQ(text(QStringLiteral("storage-breakdown-title-0")), s.storageXcodeTitle());
    EXPECT_EQ(text(QStringLiteral("storage-breakdown-bytes-0")), formatBytes(2048 * 1024));

    // Caches and derived data may go: reclaimable leads the metrics.
    const MetricColumnProps reclaimable = metric(QStringLiteral("storage-metric-reclaimable"));
    EXPECT_EQ(reclaimable.value, formatBytes((2048 + 64) * 1024));
    EXPECT_EQ(reclaimable.interpretation, s.deskStorageCanBeClearedSafely(formatBytes((2048 + 64) * 1024)));
    EXPECT_EQ(reclaimable.color, QColor(0xFACC15));
    EXPECT_EQ(findByKey<MetricRow>(window.get(), QStringLiteral("storage-metrics"))->props().leadIndex, 1);
    EXPECT_EQ(metric(QStringLiteral("storage-metric-review-first")).value, formatBytes(512 * 1024));

    // The biggest folders, each with its own actions.
    const QString derived = folderKey(QStringLiteral("Library/Developer/Xcode/DerivedData"));
    EXPECT_EQ(
        text(derived + QStringLiteral("-path")), tree.home() + QStringLiteral("/Library/Developer/Xcode/DerivedData"));
    EXPECT_TRUE(shown(derived + QStringLiteral("-actions-clear")));
    EXPECT_TRUE(shown(derived + QStringLiteral("-actions-move")));
    const QString caches = folderKey(QStringLiteral("Library/Caches"));
    EXPECT_TRUE(shown(caches + QStringLiteral("-actions-clear")));
    EXPECT_FALSE(shown(caches + QStringLiteral("-actions-move")));
    const QString downloads = folderKey(QStringLiteral("Downloads"));
    EXPECT_FALSE(shown(downloads + QStringLiteral("-actions-clear")));
    // Not on the allow-list, which comes before its safety.
    EXPECT_EQ(text(downloads + QStringLiteral("-actions-refusal")), s.careRefusalNotReclaimable());
    EXPECT_FALSE(shown(QStringLiteral("storage-folders-empty")));
    // No drive was measured here: the largest finding is what the reveal shows.
    ASSERT_TRUE(button(QStringLiteral("storage-reveal"))->isEnabled());
    test::click(button(QStringLiteral("storage-reveal")));
    ASSERT_TRUE(test::spinUntil([&] { return !revealer->revealed.isEmpty(); }));
    EXPECT_EQ(revealer->revealed, QStringList { tree.home() + QStringLiteral("/Library/Developer/Xcode/DerivedData") });
    test::grabPng(window.get(), QStringLiteral("storage-after-scan-1440"));
    // The diagnostics of this machine's scan push the metrics and folders down: scrolled to them too.
    auto *body = findByKey<SurfaceBody>(window.get(), QStringLiteral("storage"));
    ASSERT_NE(body, nullptr);
    body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
    test::settle();
    test::grabPng(window.get(), QStringLiteral("storage-after-scan-1440-folders"));
    window->resize(760, 1800);
    test::settle();
    test::grabPng(window.get(), QStringLiteral("storage-after-scan-760"));
    body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
    test::settle();
    test::grabPng(window.get(), QStringLiteral("storage-after-scan-760-folders"));
}

TEST_F(StorageScreen, ClearingTheCachesAsksFirstAndKeepsWhatIsInUse)
{
    const Instant old = clock.now().addSeconds(-7 * 24 * 3600);
    tree.writeFile(QStringLiteral("home/Library/Caches/com.old/blob"), QByteArray(4096, 'o'));
    tree.writeFile(QStringLiteral("home/Library/Caches/com.older/blob"), QByteArray(4096, 'p'));
    tree.setModifiedTree(QStringLiteral("home/Library/Caches"), old);
    tree.writeFile(QStringLiteral("home/Library/Caches/com.recent/blob"), QByteArray(4096, 'r'));
    tree.setModifiedTree(QStringLiteral("home/Library/Caches/com.recent"), clock.now());
    sized(QStringLiteral("Library/Caches"), 12);
    start();
    test::waitFor(features.deviceCare->inspectStorage());
    show();
    const AppLocalizations s = strings();
    const QString clear = folderKey(QStringLiteral("Library/Caches")) + QStringLiteral("-actions-clear");
    const auto before = tree.snapshot(QStringLiteral("home/Library/Caches"));

    // Cancel, then a click outside the dialog: nothing is cleared.
    test::click(button(clear));
    QWidget *dialog = openedDialog(QStringLiteral("storage-clear-confirm"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(qobject_cast<TextView *>(findByKey(dialog, QStringLiteral("dialog-title")))->text(),
        s.careClearConfirmTitle(s.storageCachesTitle().toLower()));
    EXPECT_EQ(findByKey<QLabel>(dialog, QStringLiteral("storage-clear-path"))->text(),
        tree.home() + QStringLiteral("/Library/Caches"));
    test::grabPng(window.get(), QStringLiteral("storage-clear-dialog"));
    test::click(findByKey(dialog, QStringLiteral("storage-clear-confirm-cancel")));
    ASSERT_TRUE(test::spinUntil([&] { return dialogs()->openCount() == 0; }));
    test::click(button(clear));
    ASSERT_NE(openedDialog(QStringLiteral("storage-clear-confirm")), nullptr);
    test::clickAt(dialogs(), QPoint(4, 4));
    ASSERT_TRUE(test::spinUntil([&] { return dialogs()->openCount() == 0; }));
    test::settle();
    EXPECT_EQ(tree.snapshot(QStringLiteral("home/Library/Caches")), before);
    EXPECT_FALSE(MessageBar::of(window.get())->isShowing());

    test::click(button(clear));
    dialog = openedDialog(QStringLiteral("storage-clear-confirm"));
    ASSERT_NE(dialog, nullptr);
    test::click(findByKey(dialog, QStringLiteral("storage-clear-confirm-confirm")));
    const QString message = messageShown();
    EXPECT_FALSE(tree.exists(QStringLiteral("home/Library/Caches/com.old")));
    EXPECT_FALSE(tree.exists(QStringLiteral("home/Library/Caches/com.older")));
    EXPECT_TRUE(tree.exists(QStringLiteral("home/Library/Caches/com.recent/blob")));
    EXPECT_EQ(message, s.careReclaimClearedWithSkipped(formatBytes(2 * 4096), s.careSkippedInUse(1)));
    EXPECT_EQ(message, QStringLiteral("Cleared 8.0 KB. Skipped 1 recently written."));
}

TEST_F(StorageScreen, MovingDerivedDataChoosesAVolumeAndLeavesALink)
{
    tree.writeFile(QStringLiteral("home/Library/Developer/Xcode/DerivedData/App-abc/obj"), QByteArray(8192, 'x'));
    sized(QStringLiteral("Library/Developer/Xcode/DerivedData"), 8);
    start();
    test::waitFor(features.deviceCare->inspectStorage());
    show();
    const AppLocalizations s = strings();
    const QString move
        = folderKey(QStringLiteral("Library/Developer/Xcode/DerivedData")) + QStringLiteral("-actions-move");

    // No volume at all: the no-other-drive dialog, and nothing moves.
    test::click(button(move));
    QWidget *dialog = openedDialog(QStringLiteral("storage-no-other-drive"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(
        qobject_cast<TextView *>(findByKey(dialog, QStringLiteral("dialog-title")))->text(), s.careNoOtherDriveTitle());
    test::click(findByKey(dialog, QStringLiteral("storage-no-other-drive-close")));
    ASSERT_TRUE(test::spinUntil([&] { return dialogs()->openCount() == 0; }));
    EXPECT_FALSE(tree.isLink(QStringLiteral("home/Library/Developer/Xcode/DerivedData")));

    tree.makeFolder(QStringLiteral("Volumes/Ext"));
    std::optional<test::ReadOnlyFolder> locked;
    locked.emplace(tree.volumes() + QStringLiteral("/Locked"));
    test::click(button(move));
    dialog = openedDialog(QStringLiteral("storage-volume-dialog"));
    ASSERT_NE(dialog, nullptr);
    QWidget *ext = findByKey(dialog, QStringLiteral("storage-volume-Ext"));
    ASSERT_NE(ext, nullptr);
    EXPECT_TRUE(ext->isEnabled());
    EXPECT_TRUE(qobject_cast<TextView *>(findByKey(ext, QStringLiteral("detail")))
                    ->text()
                    .endsWith(s.careFreeSpaceAvailable(QString()).mid(
                        s.careFreeSpaceAvailable(QString()).indexOf(QLatin1Char(' ')))));
    if (locked->readOnly()) {
        QWidget *lockedRow = findByKey(dialog, QStringLiteral("storage-volume-Locked"));
        ASSERT_NE(lockedRow, nullptr);
        EXPECT_FALSE(lockedRow->isEnabled());
        EXPECT_EQ(qobject_cast<TextView *>(findByKey(lockedRow, QStringLiteral("detail")))->text(), s.careReadOnly());
    }
    test::grabPng(window.get(), QStringLiteral("storage-volume-dialog"));
    test::click(ext);
    const QString message = messageShown();
    locked.reset();
    EXPECT_EQ(message, s.careMovedMessage(formatBytes(8192), QStringLiteral("Ext")));
    EXPECT_TRUE(tree.isLink(QStringLiteral("home/Library/Developer/Xcode/DerivedData")));
    EXPECT_EQ(tree.read(QStringLiteral("home/Library/Developer/Xcode/DerivedData/App-abc/obj")), QByteArray(8192, 'x'));
}

TEST_F(StorageScreen, TheVolumeDialogSaysWhichVolumesCanTakeTheFolder)
{
    start();
    show();
    const AppLocalizations s = strings();
    StorageFinding finding;
    finding.title = QStringLiteral("Derived data");
    finding.bytes = 10'000;
    const QList<ExternalVolume> volumes {
        { QStringLiteral("Unknown"), QStringLiteral("/Volumes/Unknown"), std::nullopt, true },
        { QStringLiteral("Small"), QStringLiteral("/Volumes/Small"), 9'999, true },
        { QStringLiteral("Roomy"), QStringLiteral("/Volumes/Roomy"), 10'000, true },
        { QStringLiteral("Locked"), QStringLiteral("/Volumes/Locked"), 1'000'000, false },
    };
    DialogRequest request;
    request.key = QStringLiteral("volumes");
    request.content = makeVolumeDialogContent(s, finding, volumes);
    QCoro::Task<std::optional<int>> answer = dialogs()->show(std::move(request));
    QWidget *dialog = openedDialog(QStringLiteral("volumes"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(qobject_cast<TextView *>(findByKey(dialog, QStringLiteral("storage-volume-summary")))->text(),
        QStringLiteral("Derived data · ") + formatBytes(10'000));
    struct Case {
        const char *name;
        bool enabled;
        QString detail;
        bool tooSmall;
    };
    const Case cases[] = {
        { "Unknown", true, s.careFreeSpaceUnknown(), false },
        { "Small", true, s.careFreeSpaceAvailable(formatBytes(9'999)), true },
        { "Roomy", true, s.careFreeSpaceAvailable(formatBytes(10'000)), false },
        { "Locked", false, s.careReadOnly(), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget *row = findByKey(dialog, QStringLiteral("storage-volume-") + QString::fromLatin1(c.name));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->isEnabled(), c.enabled);
        EXPECT_EQ(qobject_cast<TextView *>(findByKey(row, QStringLiteral("detail")))->text(), c.detail);
        EXPECT_EQ(findByKey(row, QStringLiteral("not-enough-room"))->isVisibleTo(row), c.tooSmall);
    }
    // The one without room cannot be chosen; the one whose space is unknown can.
    test::click(findByKey(dialog, QStringLiteral("storage-volume-Small")));
    EXPECT_EQ(dialogs()->openCount(), 1);
    test::click(findByKey(dialog, QStringLiteral("storage-volume-Unknown")));
    EXPECT_EQ(test::waitFor(std::move(answer)), 0);
}

StorageDiagnostic diagnostic(const char *id, std::optional<qint64> bytes, QList<StorageItem> items = {},
    StorageDiagnosticAction action = StorageDiagnosticAction::none)
{
    StorageDiagnostic made;
    made.id = QString::fromLatin1(id);
    made.title = QStringLiteral("Title of ") + made.id;
    made.explanation = QStringLiteral("What ") + made.id + QStringLiteral(" holds.");
    made.bytes = bytes;
    made.items = std::move(items);
    made.action = action;
    return made;
}

TEST_F(StorageScreen, TheDiagnosticsPanelAssessesExplainsAndReveals)
{
    StorageInsight insight;
    insight.scannedAt = StorageTimestamp::local(clock.now());
    StorageDiagnostic docker = diagnostic("mac.docker", 64LL << 30,
        { { QStringLiteral("vms"), tree.home() + QStringLiteral("/Library/Containers/com.docker.docker/vms"),
              64LL << 30 },
            { QStringLiteral("unplaced"), QString(), 1024 } },
        StorageDiagnosticAction::docker);
    StorageDiagnostic mail = diagnostic("mac.mail", 3LL << 30);
    // An explanation that has expired: the button comes back.
    StorageAiExplanation expired;
    expired.key = *StorageAssessmentPolicy::key(mail);
    expired.explanation = QStringLiteral("Old words.");
    expired.expiresAt = StorageTimestamp::inUtc(clock.now().addSeconds(-60));
    mail.aiExplanation = expired;
    StorageDiagnostic snapshots = diagnostic("mac.snapshots", std::nullopt);
    snapshots.isPartial = true;
    // Not an assessed kind: it has no key, so an explanation it carries is never current.
    StorageAiExplanation carried;
    carried.key = QStringLiteral("v1:snapshots");
    carried.explanation = QStringLiteral("Managed by the system.");
    carried.expiresAt = StorageTimestamp::inUtc(clock.now().addSeconds(3600));
    snapshots.aiExplanation = carried;
    StorageDiagnostic staging = diagnostic("mac.updateStaging", 5LL << 30);
    insight.diagnostics = { docker, mail, snapshots, staging };
    storeInsight(insight);
    // The explanation service answers mail and fails for docker.
    stand.answer("POST", test::ServiceStandIn::storageExplanationPath, [&](const test::HttpRequest &request) {
        const Json asked = Json::parse(request.body.cbegin(), request.body.cend(), nullptr, false);
        if (asked.dump().find("docker") != std::string::npos)
            return test::HttpResponse::json(503, Json { { "error", "busy" } });
        return test::HttpResponse::json(200,
            Json { { "key", StorageAssessmentPolicy::key(mail)->toStdString() }, { "risk", "reviewFirst" },
                { "confidence", "medium" }, { "explanation", "Mail keeps attachments." },
                { "expiresAt", "2099-01-01T00:00:00.000Z" }, { "reviewed", false }, { "fromCache", false } });
    });
    start();
    show(QSize(1440, 2200));
    const AppLocalizations s = strings();
    ASSERT_TRUE(shown(QStringLiteral("storage-diagnostics")));
    // Only the update staging entry starts open.
    EXPECT_TRUE(shown(QStringLiteral("storage-diagnostic-mac.updateStaging-explanation")));
    EXPECT_FALSE(shown(QStringLiteral("storage-diagnostic-mac.docker-explanation")));
    EXPECT_EQ(text(QStringLiteral("storage-diagnostic-mac.snapshots-subtitle")), s.storageDiagPartial());
    EXPECT_EQ(text(QStringLiteral("storage-diagnostic-mac.docker-subtitle")), formatBytes(64LL << 30));
    for (const char *id : { "mac.docker", "mac.mail", "mac.snapshots" })
        test::click(view(QStringLiteral("storage-diagnostic-") + QString::fromLatin1(id) + QStringLiteral("-header")));
    refreshed();

    EXPECT_TRUE(text(QStringLiteral("storage-diagnostic-mac.docker-rule"))
                    .startsWith(s.storageAssessmentRule() + QStringLiteral(": ")));
    EXPECT_TRUE(shown(QStringLiteral("storage-diagnostic-mac.docker-explain")));
    EXPECT_TRUE(shown(QStringLiteral("storage-diagnostic-mac.mail-explain")));
    EXPECT_FALSE(shown(QStringLiteral("storage-diagnostic-mac.mail-ai-text")));
    // The snapshot kind is not assessed: no rule, no button, no explanation.
    EXPECT_TRUE(shown(QStringLiteral("storage-diagnostic-mac.snapshots-explanation")));
    EXPECT_FALSE(shown(QStringLiteral("storage-diagnostic-mac.snapshots-rule")));
    EXPECT_FALSE(shown(QStringLiteral("storage-diagnostic-mac.snapshots-explain")));
    EXPECT_FALSE(shown(QStringLiteral("storage-diagnostic-mac.snapshots-ai-text")));
    // Items: the path is selectable text under its own key; the reveal button shows it.
    const QString vms = tree.home() + QStringLiteral("/Library/Containers/com.docker.docker/vms");
    auto *path = findByKey<QLabel>(window.get(), QStringLiteral("storage-diagnostic-mac.docker-path-") + vms);
    ASSERT_NE(path, nullptr);
    EXPECT_TRUE(path->textInteractionFlags() & Qt::TextSelectableByMouse);
    auto *reveal = findByKey<QToolButton>(window.get(), QStringLiteral("storage-diagnostic-mac.docker-reveal-") + vms);
    ASSERT_NE(reveal, nullptr);
    EXPECT_EQ(reveal->toolTip(), s.storageActionReveal());
    test::click(reveal);
    ASSERT_TRUE(test::spinUntil([&] { return !revealer->revealed.isEmpty(); }));
    EXPECT_EQ(revealer->revealed, QStringList { vms });
    // No guide address is set in this build: no guide link.
    EXPECT_FALSE(shown(QStringLiteral("storage-diagnostic-mac.docker-guide")));

    test::click(button(QStringLiteral("storage-diagnostic-mac.mail-explain")));
    ASSERT_TRUE(test::spinUntil([&] {
        refreshed();
        return shown(QStringLiteral("storage-diagnostic-mac.mail-ai-text"));
    }));
    EXPECT_EQ(text(QStringLiteral("storage-diagnostic-mac.mail-ai-text")), QStringLiteral("Mail keeps attachments."));
    EXPECT_EQ(text(QStringLiteral("storage-diagnostic-mac.mail-ai-rule")),
        s.storageAssessmentAi() + QStringLiteral(": ") + s.storageRiskReview() + QStringLiteral(" · ")
            + s.storageConfidenceMedium());
    EXPECT_FALSE(shown(QStringLiteral("storage-diagnostic-mac.mail-explain")));

    test::click(button(QStringLiteral("storage-diagnostic-mac.docker-explain")));
    ASSERT_TRUE(test::spinUntil([&] {
        refreshed();
        return shown(QStringLiteral("storage-diagnostic-mac.docker-error"));
    }));
    EXPECT_EQ(text(QStringLiteral("storage-diagnostic-mac.docker-error")),
        features.deviceCare->storageExplanationErrors().value(QStringLiteral("mac.docker")));
    // Still open after all these refreshes.
    EXPECT_TRUE(shown(QStringLiteral("storage-diagnostic-mac.docker-explanation")));
    test::grabPng(window.get(), QStringLiteral("storage-diagnostics-panel"));
}

TEST(StorageDiagnosticsGuide, AnAddressComesFromItsSettingAndOnlyAWebAddressCounts)
{
    EXPECT_EQ(StorageDiagnosticsPanel::guideFor(StorageDiagnosticAction::none), std::nullopt);
    struct Case {
        const char *value;
        std::optional<QUrl> expected;
    };
    const Case cases[] = {
        { "", std::nullopt },
        { "https://guides.example/docker", QUrl(QStringLiteral("https://guides.example/docker")) },
        { "file:///etc/passwd", std::nullopt },
        { "not a url at all", std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        qputenv("LAGWARDEN_STORAGE_GUIDE_DOCKER_URL", c.value);
        EXPECT_EQ(StorageDiagnosticsPanel::guideFor(StorageDiagnosticAction::docker), c.expected);
    }
    qunsetenv("LAGWARDEN_STORAGE_GUIDE_DOCKER_URL");
}

TEST(StorageActionsText, MessagesAndTheLowerCasedTitleFollowTheLanguage)
{
    const AppLocalizations en = test::catalogIn({ QStringLiteral("en"), {} }).appStringsForSystemLocale();
    const AppLocalizations tr = test::catalogIn({ QStringLiteral("tr"), {} }).appStringsForSystemLocale();
    // Turkish lowers the dotted capital to a plain i and the plain capital to a dotless ı.
    EXPECT_EQ(StorageActions::clearTitle(tr, QStringLiteral("İOS YEDEKLERİ")),
        tr.careClearConfirmTitle(QStringLiteral("ios yedekleri")));
    EXPECT_EQ(StorageActions::clearTitle(tr, QStringLiteral("DIŞ")), tr.careClearConfirmTitle(QStringLiteral("dış")));
    EXPECT_EQ(
        StorageActions::clearTitle(en, QStringLiteral("Caches")), en.careClearConfirmTitle(QStringLiteral("caches")));

    struct Case {
        ReclaimOutcome outcome;
        QString message;
    };
    const Case cases[] = {
        { ReclaimOutcome::refused(ReclaimRefusal::unreadable), en.careReclaimNothingCleared() },
        { { 4096, 0, 0, std::nullopt }, en.careReclaimCleared(formatBytes(4096)) },
        { { 4096, 3, 0, std::nullopt }, en.careReclaimClearedWithSkipped(formatBytes(4096), en.careSkippedInUse(3)) },
        { { 0, 0, 2, std::nullopt }, en.careReclaimClearedWithSkipped(formatBytes(0), en.careSkippedDenied(2)) },
        { { 10, 1, 2, std::nullopt },
            en.careReclaimClearedWithSkipped(
                formatBytes(10), en.careSkippedInUse(1) + en.careAndConnector() + en.careSkippedDenied(2)) },
    };
    for (const Case &c : cases)
        EXPECT_EQ(StorageActions::_reclaimMessage(en, c.outcome), c.message);

    StorageFinding finding;
    finding.category = StorageCategory::developerTools;
    finding.safety = ReclaimSafety::safeToDelete;
    EXPECT_EQ(relocationPolicyFor(finding), RelocationPolicy::symlinkSafe);
    finding.safety = ReclaimSafety::relocatable;
    EXPECT_EQ(relocationPolicyFor(finding), RelocationPolicy::appManaged);
    finding.category = StorageCategory::caches;
    finding.safety = ReclaimSafety::safeToDelete;
    EXPECT_EQ(relocationPolicyFor(finding), RelocationPolicy::unsupported);
}

TEST_F(StorageScreen, ExportingTheSupportBundleSaysWhetherItWasWritten)
{
    start();
    show();
    const AppLocalizations s = strings();
    // The export stands across the whole footer, above the delete row.
    QWidget *footer = view(QStringLiteral("storage-your-data-footer"));
    QWidget *exportAction = view(QStringLiteral("storage-export-support-bundle"));
    QWidget *deleteRow = view(QStringLiteral("storage-delete-app-data"));
    ASSERT_TRUE(footer && exportAction && deleteRow);
    ActionButton *exportButton = button(QStringLiteral("storage-export-support-bundle"));
    EXPECT_EQ(exportButton->labelView()->text(), s.deskExportSupportBundle());
    EXPECT_EQ(exportButton->width(), footer->width());
    EXPECT_LT(exportAction->geometry().bottom(), deleteRow->geometry().top());
    EXPECT_TRUE(exportButton->isEnabled());

    controller->setLastError(QStringLiteral("Storage could not be inspected: denied"));
    test::click(exportButton);
    const QString said = messageShown();
    ASSERT_TRUE(features.support->supportBundlePath());
    const QString written = *features.support->supportBundlePath();
    // Beside the exported reports, and said so with the file's name and folder.
    const QString exports = dirs.directories().downloads();
    EXPECT_TRUE(written.startsWith(exports + QStringLiteral("/lagwarden-support-")));
    EXPECT_EQ(said, s.deskSupportBundleSaved(QFileInfo(written).fileName(), QDir::toNativeSeparators(exports)));
    const std::optional<Json> bundle = json::parse(test::readFileOrEmpty(written));
    ASSERT_TRUE(bundle);
    EXPECT_EQ((*bundle)["lastError"], "Storage could not be inspected: denied");
    // The error went into the bundle and off the screen.
    EXPECT_FALSE(controller->lastError());
    test::grabPng(window.get(), QStringLiteral("storage-support-bundle-saved"));
    MessageBar::of(window.get())->dismiss();

    // The folder refuses the next bundle: the view says so, the controller keeps the reason.
    test::ReadOnlyFolder folder(exports);
    if (!folder.readOnly())
        GTEST_SKIP() << "this file system lets root write into a read-only folder";
    const QStringList before = QDir(exports).entryList(QDir::Files);
    clock.advanceSeconds(1);
    test::click(exportButton);
    EXPECT_EQ(messageShown(), s.deskCouldNotWriteSupportBundle());
    ASSERT_TRUE(controller->lastError());
    EXPECT_TRUE(controller->lastError()->startsWith(QStringLiteral("Could not write the support bundle: ")));
    EXPECT_EQ(QDir(exports).entryList(QDir::Files), before);
    EXPECT_EQ(features.support->supportBundlePath(), written);
    test::grabPng(window.get(), QStringLiteral("storage-support-bundle-failed"));
}

} // namespace
} // namespace lagwarden

namespace lagwarden {
namespace {

TEST_F(StorageScreen, ACancelledDeepScanShowsWhatItMeasuredAndGivesTheButtonsBack)
{
    // A large tree for the deep walk, and a scan held at its first command long enough to be stopped.
    for (int folder = 0; folder < 40; ++folder)
        for (int file = 0; file < 25; ++file)
            tree.writeFile(QStringLiteral("home/Projects/p%1/f%2.bin").arg(folder).arg(file), QByteArray(512, 'd'));
    kit.commands->script(QStringLiteral("tmutil"), { QStringLiteral("listlocalsnapshots"), QStringLiteral("/") },
        FakeCommandResponse::exits(1, {}, {}, std::chrono::milliseconds(1000)));
    start();
    show();
    const AppLocalizations s = strings();
    test::click(button(QStringLiteral("storage-deep-scan")));
    refreshed();
    ASSERT_TRUE(features.deviceCare->isStorageBusy());
    EXPECT_EQ(text(QStringLiteral("storage-meta")), s.deskRarozUzadScanning().toUpper());
    EXPECT_FALSE(button(QStringLiteral("storage-scan"))->isEnabled());
    EXPECT_FALSE(shown(QStringLiteral("storage-deep-scan")));
    ASSERT_TRUE(shown(QStringLiteral("storage-cancel")));
    EXPECT_EQ(button(QStringLiteral("storage-cancel"))->labelView()->text(), QStringLiteral("Cancel"));
    test::click(button(QStringLiteral("storage-cancel")));
    EXPECT_TRUE(features.deviceCare->storageScanCancelRequested());
    ASSERT_TRUE(test::spinUntil([&] { return !features.deviceCare->isStorageBusy(); }));
    refreshed();

    ASSERT_TRUE(features.deviceCare->lastStorageInsight());
    EXPECT_TRUE(features.deviceCare->lastStorageInsight()->isDeepScan);
    EXPECT_TRUE(text(QStringLiteral("storage-meta")).endsWith(s.deskStorageDeepScanLabel().toUpper()));
    EXPECT_TRUE(shown(QStringLiteral("storage-diagnostic-mac.cancelled")));
    EXPECT_TRUE(button(QStringLiteral("storage-scan"))->isEnabled());
    EXPECT_TRUE(shown(QStringLiteral("storage-deep-scan")));
    EXPECT_TRUE(button(QStringLiteral("storage-deep-scan"))->isEnabled());
    EXPECT_FALSE(shown(QStringLiteral("storage-cancel")));
}

StorageFinding finding(const QString &title, const QString &path, qint64 bytes,
    ReclaimSafety safety = ReclaimSafety::safeToDelete, StorageCategory category = StorageCategory::caches)
{
    StorageFinding made;
    made.category = category;
    made.title = title;
    made.path = path;
    made.bytes = bytes;
    made.safety = safety;
    return made;
}

StorageDrive drive(const QString &letter, qint64 total, qint64 free, bool system)
{
    return { letter, std::nullopt, total, free, system };
}

TEST_F(StorageScreen, TheViewFollowsTheInsightInEachCase)
{
    const AppLocalizations s = test::catalogIn({ QStringLiteral("en"), {} }).appStringsForSystemLocale();
    const QString notMeasured = s.overviewInterpNotMeasured();
    struct Case {
        const char *name;
        StorageInsight insight;
        std::function<void(StorageScreen &)> check;
    };
    const auto insightWith = [&](QList<StorageDrive> drives, QList<StorageFinding> findings = {},
                                 QList<StorageDiagnostic> diagnostics = {}) {
        StorageInsight insight;
        insight.scannedAt = StorageTimestamp::local(clock.now());
        insight.drives = std::move(drives);
        insight.findings = std::move(findings);
        insight.diagnostics = std::move(diagnostics);
        return insight;
    };
    StorageInsight sandboxed = insightWith({ drive(QStringLiteral("/"), 1000, 500, true) },
        { finding(QStringLiteral("Caches"), QStringLiteral("/c"), 100) });
    sandboxed.sawFilesystem = false;
    QList<StorageFinding> seven;
    for (int index = 0; index < 7; ++index)
        seven.append(finding(QStringLiteral("F%1").arg(index), QStringLiteral("/f%1").arg(index), (7 - index) * 1000));
    seven.append(finding(QStringLiteral("Empty"), QStringLiteral("/empty"), 0));

    const Case cases[] = {
        { "9.99 % free", insightWith({ drive(QStringLiteral("/"), 10000, 999, true) }),
            [&](StorageScreen &t) {
                const MetricColumnProps free = t.metric(QStringLiteral("storage-metric-free-space"));
                EXPECT_EQ(free.value, formatBytes(999));
                EXPECT_EQ(free.interpretation, s.storageInterpFreeLow());
                EXPECT_EQ(free.color, QColor(0xFB923C));
                EXPECT_EQ(t.text(QStringLiteral("storage-headline")),
                    s.storageHeadlineMeasured(formatBytes(999), formatBytes(10000)));
            } },
        { "10 % free", insightWith({ drive(QStringLiteral("/"), 10000, 1000, true) }),
            [&](StorageScreen &t) {
                const MetricColumnProps free = t.metric(QStringLiteral("storage-metric-free-space"));
                EXPECT_EQ(free.interpretation, s.storageInterpFreeComfortable());
                EXPECT_EQ(free.color, std::nullopt);
            } },
        { "total 0", insightWith({ drive(QStringLiteral("/"), 0, 300, true) }),
            [&](StorageScreen &t) {
                const MetricColumnProps free = t.metric(QStringLiteral("storage-metric-free-space"));
                EXPECT_EQ(free.value, formatBytes(300));
                EXPECT_EQ(free.interpretation, notMeasured);
                EXPECT_EQ(free.color, std::nullopt);
            } },
        { "several drives, none marked",
            insightWith({ drive(QStringLiteral("/Volumes/A"), 4000, 1000, false),
                drive(QStringLiteral("/Volumes/B"), 9000, 8000, false) }),
            [&](StorageScreen &t) {
                EXPECT_EQ(t.text(QStringLiteral("storage-headline")),
                    s.storageHeadlineMeasured(formatBytes(1000), formatBytes(4000)));
                EXPECT_EQ(StorageSurface::_revealTarget(t.features.deviceCare->lastStorageInsight()),
                    QStringLiteral("/Volumes/A"));
            } },
        { "no system drive, findings",
            insightWith({},
                { finding(QStringLiteral("Small"), QStringLiteral("/small"), 10),
                    finding(QStringLiteral("Big"), QStringLiteral("/big"), 5000) }),
            [&](StorageScreen &t) {
                EXPECT_EQ(t.text(QStringLiteral("storage-headline")), s.storageHeadlineNoDrive(formatBytes(5010)));
                EXPECT_FALSE(t.metric(QStringLiteral("storage-metric-free-space")).value);
                EXPECT_EQ(
                    StorageSurface::_revealTarget(t.features.deviceCare->lastStorageInsight()), QStringLiteral("/big"));
                EXPECT_TRUE(t.button(QStringLiteral("storage-reveal"))->isEnabled());
            } },
        { "no system drive, nothing found", insightWith({}),
            [&](StorageScreen &t) {
                EXPECT_EQ(t.text(QStringLiteral("storage-headline")), s.deskStorageNothingWorthClearing());
                EXPECT_FALSE(t.button(QStringLiteral("storage-reveal"))->isEnabled());
                // Nothing reclaimable: no colour and no lead.
                const MetricColumnProps reclaimable = t.metric(QStringLiteral("storage-metric-reclaimable"));
                EXPECT_EQ(reclaimable.value, formatBytes(0));
                EXPECT_EQ(reclaimable.interpretation, s.storageInterpNoneReclaimable());
                EXPECT_EQ(reclaimable.color, std::nullopt);
                EXPECT_EQ(findByKey<MetricRow>(t.window.get(), QStringLiteral("storage-metrics"))->props().leadIndex,
                    std::nullopt);
            } },
        { "no system drive, diagnostics", insightWith({}, {}, { diagnostic("mac.mail", 10) }),
            [&](StorageScreen &t) {
                EXPECT_EQ(t.text(QStringLiteral("storage-headline")), s.storageDiagNoCapacity());
                EXPECT_TRUE(t.shown(QStringLiteral("storage-diagnostics")));
            } },
        { "sandboxed", sandboxed,
            [&](StorageScreen &t) {
                EXPECT_EQ(t.text(QStringLiteral("storage-headline")), s.deskStorageSandboxedNote());
                EXPECT_FALSE(t.shown(QStringLiteral("storage-body")));
                EXPECT_EQ(t.metric(QStringLiteral("storage-metric-free-space")).value, formatBytes(500));
                for (const char *key :
                    { "storage-metric-reclaimable", "storage-metric-review-first", "storage-metric-relocatable" }) {
                    SCOPED_TRACE(key);
                    const MetricColumnProps props = t.metric(QString::fromLatin1(key));
                    EXPECT_FALSE(props.value);
                    EXPECT_EQ(props.emptyInterpretation, notMeasured);
                }
            } },
        { "eight findings, one of 0 bytes", insightWith({}, seven),
            [&](StorageScreen &t) {
                EXPECT_TRUE(t.shown(QStringLiteral("storage-breakdown-title-4")));
                EXPECT_EQ(StorageSurface::breakdownShares(
                              t.features.deviceCare->lastStorageInsight()->largestFirst().mid(0, 5)),
                    (QList<int> { 280, 240, 200, 160, 120 }));
                EXPECT_EQ(t.window->findChildren<StorageActions *>().size(), 6);
                EXPECT_TRUE(t.shown(QStringLiteral("storage-folder-/f5")));
                EXPECT_FALSE(t.shown(QStringLiteral("storage-folder-/f6")));
            } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        window.reset();
        controller.reset();
        storeInsight(c.insight);
        start();
        show();
        c.check(*this);
    }

    // The shares of the bar on their own: a 0-byte finding still gets 1, a sum of 0 gives equal parts.
    EXPECT_EQ(StorageSurface::breakdownShares({ finding({}, {}, 999), finding({}, {}, 0), finding({}, {}, 1) }),
        (QList<int> { 999, 1, 1 }));
    EXPECT_EQ(StorageSurface::breakdownShares({ finding({}, {}, 0), finding({}, {}, 0) }), (QList<int> { 1, 1 }));
    // Sizes whose sum and thousandfold pass the 64-bit range still split evenly.
    const qint64 huge = std::numeric_limits<qint64>::max() / 2;
    EXPECT_EQ(StorageSurface::breakdownShares({ finding({}, {}, huge), finding({}, {}, huge), finding({}, {}, huge) }),
        (QList<int> { 333, 333, 333 }));
}

TEST_F(StorageScreen, ARefusedFindingSaysWhyAndOneWithoutAPathIsListedByItsTitle)
{
    StorageInsight insight;
    const QString caches = tree.home() + QStringLiteral("/Library/Caches");
    insight.findings = {
        finding(
            QStringLiteral("Local snapshots"), QString(), 0, ReclaimSafety::systemManaged, StorageCategory::snapshots),
        // On the allow-list, but its owner moves it: no button, the sentence to move it instead.
        finding(QStringLiteral("Caches"), caches, 10, ReclaimSafety::relocatable),
    };
    storeInsight(insight);
    start();
    show();
    const AppLocalizations s = strings();
    EXPECT_EQ(text(QStringLiteral("storage-folder-Local snapshots-path")), QStringLiteral("Local snapshots"));
    EXPECT_EQ(text(QStringLiteral("storage-folder-Local snapshots-actions-refusal")), s.careRefusalNotReclaimable());
    const QString key = QStringLiteral("storage-folder-") + caches + QStringLiteral("-actions");
    EXPECT_FALSE(shown(key + QStringLiteral("-clear")));
    EXPECT_FALSE(shown(key + QStringLiteral("-move")));
    EXPECT_EQ(text(key + QStringLiteral("-refusal")), s.careRefusalMoveInstead());
}

TEST_F(StorageScreen, TheMemoryChoiceOutlastsASectionChangeAndThePerformanceChoiceDoesNot)
{
    start();
    show();
    const AppLocalizations s = strings();
    const auto reopen = [&] {
        delete page;
        DashboardPage::Options options;
        page = new DashboardPage(features.with(controller.get()), DesktopSection::thisPc, options, window.get());
        window->layout()->addWidget(page);
        test::settle();
    };
    auto *surface = findByKey<DeviceCareSurface>(window.get(), QStringLiteral("device-care-surface"));
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->chosen(), DeviceCareSurface::Segment::storage);
    EXPECT_TRUE(shown(QStringLiteral("storage-surface")));

    test::click(button(QStringLiteral("device-care-segment-memory")));
    EXPECT_TRUE(features.deviceCare->deviceCareMemorySelected);
    EXPECT_FALSE(shown(QStringLiteral("storage-surface")));
    EXPECT_TRUE(shown(QStringLiteral("memory-surface")));
    EXPECT_EQ(text(QStringLiteral("memory-title")), s.memoryTitle());
    reopen();
    surface = findByKey<DeviceCareSurface>(window.get(), QStringLiteral("device-care-surface"));
    EXPECT_EQ(surface->chosen(), DeviceCareSurface::Segment::memory);
    EXPECT_TRUE(shown(QStringLiteral("memory-surface")));

    test::click(button(QStringLiteral("device-care-segment-performance")));
    EXPECT_FALSE(features.deviceCare->deviceCareMemorySelected);
    EXPECT_FALSE(shown(QStringLiteral("memory-surface")));
    EXPECT_EQ(text(QStringLiteral("performance-title")), s.performanceTitle());
    reopen();
    surface = findByKey<DeviceCareSurface>(window.get(), QStringLiteral("device-care-surface"));
    EXPECT_EQ(surface->chosen(), DeviceCareSurface::Segment::storage);
    EXPECT_TRUE(shown(QStringLiteral("storage-surface")));
}

TEST_F(StorageScreen, DeletingAllAppDataAsksWithTheCountsAndClears)
{
    start();
    show();
    const AppLocalizations s = strings();
    EXPECT_EQ(text(QStringLiteral("storage-row-saved-tests-count")), QStringLiteral("0"));

    test::click(view(QStringLiteral("storage-delete-app-data")));
    QWidget *dialog = openedDialog(QStringLiteral("storage-delete-app-data-dialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(qobject_cast<TextView *>(findByKey(dialog, QStringLiteral("storage-delete-saved-tests")))->text(),
        QStringLiteral("0 ") + s.accountRowSavedTests());
    auto *cancel = findByKey<ActionButton>(dialog, QStringLiteral("storage-delete-app-data-dialog-cancel"));
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->labelView()->text(), QStringLiteral("Cancel"));
    test::click(cancel);
    ASSERT_TRUE(test::spinUntil([&] { return dialogs()->openCount() == 0; }));
    test::settle();
    EXPECT_FALSE(MessageBar::of(window.get())->isShowing());

    test::click(view(QStringLiteral("storage-delete-app-data")));
    dialog = openedDialog(QStringLiteral("storage-delete-app-data-dialog"));
    ASSERT_NE(dialog, nullptr);
    test::click(findByKey(dialog, QStringLiteral("storage-delete-app-data-dialog-confirm")));
    EXPECT_EQ(messageShown(), s.deskLocalHistoryCleared());
}

// The reveal that no file manager takes says so where it was pressed, in the window's language, and names
// the folder; the reason alone would reach only the support bundle.
class StorageScreenInGerman : public StorageScreen, public ::testing::WithParamInterface<QSize> { };

TEST_P(StorageScreenInGerman, ARevealNoFileManagerTakesSaysWhereTheFolderIs)
{
    revealer->fails = true;
    const QString caches = tree.home() + QStringLiteral("/Library/Caches");
    StorageInsight insight;
    insight.findings = { finding(QStringLiteral("Caches"), caches, 5000) };
    storeInsight(insight);
    start();
    language = QStringLiteral("de");
    show(GetParam());
    const AppLocalizations german = appStringsFor(AppLocale::fromName("de"), {});
    ASSERT_TRUE(button(QStringLiteral("storage-reveal"))->isEnabled());
    test::click(button(QStringLiteral("storage-reveal")));
    EXPECT_EQ(messageShown(), german.storageRevealFailed(caches));
    EXPECT_EQ(revealer->revealed, QStringList { caches });
    test::grabPng(window.get(),
        QStringLiteral("storage_reveal_failed_de_%1x%2").arg(GetParam().width()).arg(GetParam().height()));
    // A reveal the file manager takes shows nothing of its own: the file manager is the outcome.
    MessageBar::of(window.get())->dismiss();
    revealer->fails = false;
    test::click(button(QStringLiteral("storage-reveal")));
    ASSERT_TRUE(test::spinUntil([&] { return revealer->revealed.size() == 2; }));
    test::settle();
    EXPECT_FALSE(MessageBar::of(window.get())->isShowing());
}

INSTANTIATE_TEST_SUITE_P(BothSizes, StorageScreenInGerman, ::testing::Values(QSize(760, 640), QSize(1440, 900)));

} // namespace
} // namespace lagwarden
