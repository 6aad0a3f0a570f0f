#include <QApplication>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QImage>
#include <QNetworkAccessManager>
#include <QProgressBar>

#include <gtest/gtest.h>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "models/app/build_info.h"
#include "state/app_controller.h"
#include "state/settings/updates_controller.h"
#include "state/shell/shell_state.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/http_test_server.h"
#include "support/recording_telemetry.h"
#include "support/screen_test_kit.h"
#include "support/temp_app_directories.h"
#include "support/update_manifest_stand_in.h"
#include "support/wait_for.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/app_theme.h"
#include "ui/desktop/home/dashboard_page.h"
#include "ui/desktop/settings/update_available_dialog.h"
#include "ui/desktop/settings/update_installer.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/runtime/dialog_layer.h"
#include "ui/runtime/message_bar.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::findByKey;

const QString manifestPath = QString::fromLatin1(DesktopUpdateService::manifestPath);
const QString &releasePath = test::updateReleasePath;
// The English catalog, which a window without a chosen language shows.
AppLocalizations english()
{
    return appStrings(nullptr);
}

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The manifest the update service publishes on `base`: 0.2.16 (35), a signed dmg of `bytes`.
Json manifestJson(const QString &base, const QByteArray &bytes, const char *latestVersion = "0.2.16")
{
    return test::updateManifest(base, sha256(bytes), latestVersion);
}

// A result as the update check gives it.
DesktopUpdateResult offer(
    DesktopUpdateState state, std::optional<QString> message = std::nullopt, bool withBuild = true)
{
    const QString base = QStringLiteral("https://downloads.lagwarden.example");
    const DesktopUpdateManifest manifest
        = DesktopUpdateManifest::fromJson(manifestJson(base, "installer"), ReleaseOrigin::fromInstallerUrl(base));
    DesktopUpdateResult result;
    result.state = state;
    result.build = withBuild ? manifest.build("macos") : std::nullopt;
    result.manifest = manifest;
    result.message = std::move(message);
    return result;
}

QStringList actionKeys(const QWidget *dialog)
{
    QStringList keys;
    // Left to right, as the dialog places them.
    QList<ActionButton *> buttons = dialog->findChildren<ActionButton *>();
    std::sort(buttons.begin(), buttons.end(), [](auto *a, auto *b) { return a->x() < b->x(); });
    for (const ActionButton *button : buttons)
        keys << button->objectName();
    return keys;
}

// No two actions of the dialog overlap, and all lie inside it.
void expectActionsApart(const QWidget *dialog)
{
    const QList<ActionButton *> buttons = dialog->findChildren<ActionButton *>();
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        EXPECT_TRUE(dialog->rect().contains(buttons[i]->geometry())) << buttons[i]->objectName().toStdString();
        for (qsizetype j = i + 1; j < buttons.size(); ++j)
            EXPECT_FALSE(buttons[i]->geometry().intersects(buttons[j]->geometry()))
                << buttons[i]->objectName().toStdString() << " and " << buttons[j]->objectName().toStdString();
    }
}

QString textOf(const QWidget *root, const QString &key)
{
    const auto *view = findByKey<TextView>(root, key);
    return view ? view->text() : QString();
}

// The dialog in a window of its own: what it shows and what its actions call.
class UpdateAvailableDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        applyAppTheme(*qApp, AppTheme::build());
        test::showAt(&window, QSize(900, 700));
    }

    void open(DesktopUpdateResult result)
    {
        closed = false;
        detach(show(this, std::move(result)), QStringLiteral("update dialog test"));
        test::settle();
    }

    static QCoro::Task<void> show(UpdateAvailableDialogTest *test, DesktopUpdateResult result)
    {
        const auto download = [test](DesktopUpdateBuild build) {
            test->downloads.push_back(build);
            test->openWhenDownloadStarted = DialogLayer::of(&test->window)->openCount();
        };
        const auto openNotes = [test](QString address) { test->releaseNotes.push_back(address); };
        co_await showUpdateAvailableDialog(
            &test->window, BuildInfo::displayVersion(), download, openNotes, std::move(result));
        test->closed = true;
    }

    QWidget *dialog() { return findByKey(&window, QStringLiteral("update-available")); }

    QWidget window;
    bool closed = false;
    std::vector<DesktopUpdateBuild> downloads;
    std::vector<QString> releaseNotes;
    int openWhenDownloadStarted = -1;
};

TEST_F(UpdateAvailableDialogTest, OffersAnAvailableBuildWithItsFormatAndSize)
{
    open(offer(DesktopUpdateState::available));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(textOf(dialog(), "dialog-title"), english().accountUpdateAvailableTitle());
    EXPECT_EQ(
        textOf(dialog(), "update-available-version"), english().accountUpdateVersionInfo("0.2.16", "0.2.15 (34)"));
    EXPECT_EQ(textOf(dialog(), "update-available-build"), "DMG · 84 MB");
    EXPECT_EQ(textOf(dialog(), "update-available-hint"), english().accountUpdateVerifiedHint());
    EXPECT_EQ(findByKey(dialog(), "update-available-reason"), nullptr);
    EXPECT_EQ(actionKeys(dialog()),
        QStringList({ "update-available-notes", "update-available-later", "update-available-download" }));
    EXPECT_EQ(findByKey<ActionButton>(dialog(), "update-available-later")->labelView()->text(),
        english().accountUpdateLater());
    EXPECT_EQ(findByKey<ActionButton>(dialog(), "update-available-download")->labelView()->text(),
        english().accountUpdateDownloadVerify());
    expectActionsApart(dialog());
    const QString png = test::grabPng(&window, QStringLiteral("update_available_dialog"));
    EXPECT_TRUE(QFileInfo::exists(png));

    // The release notes open as often as asked and leave the dialog open.
    test::click(findByKey(dialog(), "update-available-notes"));
    test::click(findByKey(dialog(), "update-available-notes"));
    EXPECT_EQ(releaseNotes,
        (std::vector<QString> {
            "https://lagwarden.example/releases/0.2.16", "https://lagwarden.example/releases/0.2.16" }));
    EXPECT_NE(dialog(), nullptr);
    EXPECT_FALSE(closed);

    // Download closes the dialog first, then hands over the build.
    test::click(findByKey(dialog(), "update-available-download"));
    ASSERT_TRUE(test::spinUntil([&] { return closed; }));
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_EQ(downloads[0], *offer(DesktopUpdateState::available).build);
    EXPECT_EQ(openWhenDownloadStarted, 0);
}

TEST_F(UpdateAvailableDialogTest, ARequiredUpdateShowsItsReasonButCanBePostponed)
{
    open(offer(DesktopUpdateState::critical, QStringLiteral("This build stops uploading results.")));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(textOf(dialog(), "dialog-title"), english().accountUpdateRequiredTitle());
    QWidget *box = findByKey(dialog(), "update-available-reason");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->findChild<TextView *>()->text(), "This build stops uploading results.");
    // Under the version line.
    EXPECT_GT(box->y(), findByKey(dialog(), "update-available-version")->y());
    // Tinted with the error container at 35 %: a red over the dialog's dark surface.
    const QImage image = box->grab().toImage();
    const QColor tint = image.pixelColor(3, image.height() / 2);
    EXPECT_GT(tint.red(), tint.green() + 20) << tint.name().toStdString();
    EXPECT_EQ(findByKey<ActionButton>(dialog(), "update-available-later")->labelView()->text(),
        english().accountUpdateNotNow());
    expectActionsApart(dialog());
    test::grabPng(&window, QStringLiteral("update_required_dialog"));

    // Not forced: Escape closes it like any other, and nothing is downloaded.
    test::pressKey(DialogLayer::of(&window), Qt::Key_Escape);
    ASSERT_TRUE(test::spinUntil([&] { return closed; }));
    EXPECT_TRUE(downloads.empty());

    // A click outside too.
    open(offer(DesktopUpdateState::critical, QStringLiteral("Required")));
    test::clickAt(DialogLayer::of(&window), QPoint(5, 5));
    ASSERT_TRUE(test::spinUntil([&] { return closed; }));
}

TEST_F(UpdateAvailableDialogTest, ShowsOnlyWhatTheResultCarries)
{
    // A required update whose reason is empty shows no box.
    open(offer(DesktopUpdateState::critical, QString()));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(findByKey(dialog(), "update-available-reason"), nullptr);
    DialogLayer::of(&window)->closeAll();
    ASSERT_TRUE(test::spinUntil([&] { return closed; }));

    // Without a build: neither the format line nor the download; the hint stays.
    open(offer(DesktopUpdateState::available, std::nullopt, false));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(findByKey(dialog(), "update-available-build"), nullptr);
    EXPECT_EQ(textOf(dialog(), "update-available-hint"), english().accountUpdateVerifiedHint());
    EXPECT_EQ(actionKeys(dialog()), QStringList({ "update-available-notes", "update-available-later" }));
    test::click(findByKey(dialog(), "update-available-later"));
    ASSERT_TRUE(test::spinUntil([&] { return closed; }));
    EXPECT_TRUE(downloads.empty());
}

TEST(UpdateAvailableDialogLook, MarksARequiredUpdateWithTheWarningIcon)
{
    const AppTheme theme = AppTheme::build();
    const UpdateAvailableDialog available { offer(DesktopUpdateState::available), "0.2.15 (34)", {}, {} };
    const DialogRequest offered = available.request(english(), theme);
    EXPECT_EQ(offered.icon, AppIcon::outlined("system_update"));
    EXPECT_EQ(offered.iconColor, theme.colorScheme.primary);
    EXPECT_TRUE(offered.dismissible);
    delete offered.content;
    const UpdateAvailableDialog critical { offer(DesktopUpdateState::critical, "Now"), "0.2.15 (34)", {}, {} };
    const DialogRequest required = critical.request(english(), theme);
    EXPECT_EQ(required.icon, AppIcon::outlined("warning_amber"));
    EXPECT_EQ(required.iconColor, theme.colorScheme.error);
    EXPECT_TRUE(required.dismissible);
    EXPECT_EQ(required.actions.back().icon, AppIcon::outlined("verified"));
    delete required.content;
}

TEST(UpdateInstallerProgress, IsIndeterminateWithoutALengthOrWithZero)
{
    EXPECT_EQ(installerProgress(10, std::nullopt), std::nullopt);
    EXPECT_EQ(installerProgress(10, 0), std::nullopt);
    EXPECT_EQ(installerProgress(0, 200), 0.0);
    EXPECT_EQ(installerProgress(50, 200), 0.25);
    EXPECT_EQ(installerProgress(200, 200), 1.0);
}

// The installer against the release server on loopback (HTTPS), with a real downloader; the system's
// default handler is a recorder.
class UpdateInstallerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        applyAppTheme(*qApp, AppTheme::build());
        test::showAt(&window, QSize(900, 700));
    }

    DesktopUpdateBuild build(const QByteArray &bytes) const
    {
        return DesktopUpdateBuild { "universal", "dmg", QUrl(server->baseUrl() + releasePath), "84 MB", sha256(bytes),
            true };
    }

    DesktopUpdateInstallation installation()
    {
        DesktopUpdateInstallation handles;
        handles.makeDownloader = [this] {
            DesktopUpdateDownloadLimits limits;
            limits.maxBytes = 32 << 20;
            return std::make_unique<DesktopUpdateDownloader>(std::make_shared<QNetworkAccessManager>(),
                dirs.directories(), ReleaseOrigin::fromInstallerUrl(server->baseUrl()), limits);
        };
        handles.openFile = [this](const QUrl &file) {
            opened.push_back(file);
            if (openThrows)
                throw std::runtime_error("no handler");
            return openSucceeds;
        };
        handles.endWatchdog = [this]() -> QCoro::Task<void> { return countWatchdog(&watchdogCalls); };
        handles.beginWatchdog = [this]() -> QCoro::Task<void> { return countWatchdog(&watchdogCalls); };
        return handles;
    }

    static QCoro::Task<void> countWatchdog(int *calls)
    {
        ++*calls;
        co_return;
    }

    void install(const DesktopUpdateBuild &target, const QString &version = QStringLiteral("0.2.16"))
    {
        finished = false;
        detach(run(this, target, version), QStringLiteral("installer test"));
    }

    static QCoro::Task<void> run(UpdateInstallerTest *test, DesktopUpdateBuild target, QString version)
    {
        co_await installDesktopUpdate(&test->window, std::move(target), std::move(version), test->installation());
        test->finished = true;
    }

    void serve(test::HttpResponse response)
    {
        server->route("GET", releasePath, [response](const test::HttpRequest &) { return response; });
    }

    QString message() { return MessageBar::of(&window)->text(); }
    QString installerPath() const
    {
        return dirs.directories().temporary() + QStringLiteral("/lagwarden-updates/Lagwarden-0.2.16.dmg");
    }

    QWidget window;
    test::TempAppDirectories dirs;
    std::unique_ptr<test::HttpTestServer> server
        = std::make_unique<test::HttpTestServer>(test::HttpTestServer::Transport::Tls);
    std::vector<QUrl> opened;
    bool openSucceeds = true;
    bool openThrows = false;
    int watchdogCalls = 0;
    bool finished = false;
};

TEST_F(UpdateInstallerTest, HandsTheVerifiedFileToTheSystemAfterShowingItsProgress)
{
    // The body comes in pieces the server makes as the client takes them: each piece looks at the bar as
    // the client last set it. Larger than every buffer on the way, so the two take turns.
    const QByteArray bytes(16 * 1024 * 1024, 'b');
    QList<int> maximums;
    QList<int> values;
    const auto pieces = [&, sent = 0]() mutable -> QByteArray {
        if (auto *bar = findByKey<QProgressBar>(&window, "update-installer-progress")) {
            maximums << bar->maximum();
            values << bar->value();
        }
        if (sent >= bytes.size())
            return {};
        sent += 32 * 1024;
        return bytes.mid(sent - 32 * 1024, 32 * 1024);
    };
    serve(test::HttpResponse::stream(bytes.size(), pieces));
    install(build(bytes));
    test::settle();
    QWidget *dialog = findByKey(&window, "update-installer");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(textOf(dialog, "dialog-title"), "Downloading Lagwarden 0.2.16");
    EXPECT_EQ(textOf(dialog, "update-installer-hint"), english().accountUpdateVerifiedHint());
    test::grabPng(&window, QStringLiteral("update_installer_progress"));
    // Once the dialog is gone, a guard on its bar says so (the download's progress must not release the
    // bar's shared guard record once too often).
    const QPointer<QProgressBar> watchBar(findByKey<QProgressBar>(&window, "update-installer-progress"));
    ASSERT_FALSE(watchBar.isNull());
    ASSERT_TRUE(test::spinUntil([&] { return finished; }));
    test::drainBackgroundWork();
    EXPECT_TRUE(watchBar.isNull());

    EXPECT_EQ(DialogLayer::of(&window)->openCount(), 0);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl::fromLocalFile(installerPath()));
    EXPECT_EQ(test::readFileOrEmpty(installerPath()), bytes);
    EXPECT_EQ(message(), english().accountUpdateVerifiedOpening());
    EXPECT_EQ(watchdogCalls, 0) << "the app keeps running, and its liveness marker with it";
    // The bar followed the declared length.
    ASSERT_FALSE(maximums.isEmpty());
    EXPECT_EQ(maximums.front(), 0) << "indeterminate until the first piece";
    EXPECT_EQ(maximums.back(), 1000);
    EXPECT_GT(values.back(), 0);
}

TEST_F(UpdateInstallerTest, ABodyWithoutALengthKeepsTheBarIndeterminate)
{
    const QByteArray bytes(256 * 1024, 'c');
    QList<int> maximums;
    const auto pieces = [&, sent = 0]() mutable -> QByteArray {
        if (auto *bar = findByKey<QProgressBar>(&window, "update-installer-progress"))
            maximums << bar->maximum();
        if (sent >= bytes.size())
            return {};
        sent += 16 * 1024;
        return bytes.mid(sent - 16 * 1024, 16 * 1024);
    };
    serve(test::HttpResponse::chunked(pieces));
    install(build(bytes), QString());
    test::settle();
    EXPECT_EQ(textOf(findByKey(&window, "update-installer"), "dialog-title"), "Downloading Lagwarden ");
    ASSERT_TRUE(test::spinUntil([&] { return finished; }));
    ASSERT_GT(maximums.size(), 2);
    EXPECT_EQ(maximums.count(0), maximums.size()) << "never a determinate value";
    EXPECT_EQ(opened.size(), 1u);
}

TEST_F(UpdateInstallerTest, TheDialogStaysWhileTheDownloadRuns)
{
    serve(test::HttpResponse::neverAnswer());
    install(build("x"));
    test::settle();
    DialogLayer *layer = DialogLayer::of(&window);
    ASSERT_EQ(layer->openCount(), 1);
    test::pressKey(layer, Qt::Key_Escape);
    test::clickAt(layer, QPoint(5, 5));
    EXPECT_EQ(layer->openCount(), 1);
    EXPECT_FALSE(finished);
    // The release server goes away: the download fails, the dialog closes, one message says so.
    ASSERT_TRUE(test::spinUntil([&] { return server->requests().size() == 1; }));
    server.reset();
    ASSERT_TRUE(test::spinUntil([&] { return finished; }));
    EXPECT_EQ(layer->openCount(), 0);
    EXPECT_EQ(message(), english().accountUpdateDownloadFailed());
    EXPECT_TRUE(opened.empty());
}

TEST_F(UpdateInstallerTest, EachFailureShowsTheTextOfItsKind)
{
    const QByteArray bytes = "the installer";
    test::HttpResponse moved = test::HttpResponse::text(302, "moved");
    moved.headers.append({ "Location", (server->baseUrl() + "/elsewhere").toUtf8() });
    struct Case {
        const char *name;
        test::HttpResponse response;
        std::function<void(DesktopUpdateBuild &)> change;
        QString message;
    };
    const Case cases[] = {
        { "a checksum mismatch", test::HttpResponse::text(200, "another file"), {},
            english().accountUpdateVerifyMismatch() },
        { "an address off the release origin", test::HttpResponse::text(200, bytes),
            [](DesktopUpdateBuild &b) { b.url.setQuery("mirror=1"); }, english().accountUpdateUntrustedSource() },
        { "a redirect", moved, {}, english().accountUpdateDownloadFailed() },
        { "too large", test::HttpResponse::stream(33 << 20, test::fillerBody(33 << 20)), {},
            english().accountUpdateDownloadFailed() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        serve(c.response);
        DesktopUpdateBuild target = build(bytes);
        if (c.change)
            c.change(target);
        install(target);
        ASSERT_TRUE(test::spinUntil([&] { return finished; }));
        EXPECT_EQ(DialogLayer::of(&window)->openCount(), 0);
        EXPECT_EQ(message(), c.message);
        EXPECT_TRUE(opened.empty()) << "nothing is handed to the system";
        EXPECT_FALSE(QFileInfo::exists(installerPath()));
    }
}

TEST_F(UpdateInstallerTest, AFileTheSystemDoesNotOpenIsNamedByItsPath)
{
    const QByteArray bytes = "the installer";
    serve(test::HttpResponse::text(200, bytes));
    openSucceeds = false;
    install(build(bytes));
    ASSERT_TRUE(test::spinUntil([&] { return finished; }));
    EXPECT_EQ(message(), english().deskCouldNotOpenUrl(installerPath()));
    EXPECT_TRUE(QFileInfo::exists(installerPath())) << "the verified file stays where it is";

    openThrows = true;
    install(build(bytes));
    ASSERT_TRUE(test::spinUntil([&] { return finished; }));
    EXPECT_EQ(message(), english().accountUpdateDownloadFailed());
}

// The section host's offer, in the shell, with a controller whose update check reads the TLS stand-in.
class UpdateOfferTest : public ::testing::Test {
protected:
    void publish(const char *latestVersion)
    {
        const Json body = manifestJson(server.baseUrl(), installer, latestVersion);
        server.route(
            "GET", manifestPath, [body](const test::HttpRequest &) { return test::HttpResponse::json(200, body); });
    }

    std::unique_ptr<AppController> makeController()
    {
        dirs.writeSupportFile(
            QStringLiteral("lagwarden/app-state.json"), R"({"reduceMotion": true, "runTestOnLaunch": false})");
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        kit.serviceBaseUrl = server.baseUrl();
        kit.updateManifestHosts = { QStringLiteral("127.0.0.1") };
        kit.installerUrl = server.baseUrl();
        kit.openUrl = [this](const QUrl &url) {
            opened.push_back(url);
            return openSucceeds;
        };
        return test::composeControllers(kit.services(), features);
    }

    void start()
    {
        applyAppTheme(*qApp, AppTheme::build());
        controller = makeController();
        shell
            = std::make_unique<DesktopShell>(features.with(controller.get()), []() -> QCoro::Task<void> { co_return; });
        test::showAt(shell.get(), QSize(1280, 800));
        ASSERT_TRUE(test::spinUntil([&] { return features.updates->updateResult().has_value(); }));
        test::settle();
    }

    DialogLayer *layer() { return DialogLayer::of(shell.get()); }
    int offers() const
    {
        return int(std::count_if(shownDialogs.begin(), shownDialogs.end(),
            [](const QString &key) { return key == QLatin1String("update-available"); }));
    }
    // Notes each dialog that comes on top.
    void watchDialogs()
    {
        QObject::connect(&poll, &QTimer::timeout, [this] {
            QWidget *top = layer()->topDialog();
            if (top && top != lastTop)
                shownDialogs << top->objectName();
            lastTop = top;
        });
        poll.start(1);
    }

    const QByteArray installer = "the verified installer";
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    test::HttpTestServer server { test::HttpTestServer::Transport::Tls };
    std::vector<QUrl> opened;
    bool openSucceeds = true;
    QStringList shownDialogs;
    QPointer<QWidget> lastTop;
    QTimer poll;
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<DesktopShell> shell;
};

TEST_F(UpdateOfferTest, OffersEachVersionOncePerHostAndAgainAfterASectionChange)
{
    publish("0.2.16");
    start();
    ASSERT_TRUE(test::spinUntil([&] { return layer()->openCount() == 1; }));
    EXPECT_EQ(layer()->topDialog()->objectName(), "update-available");
    EXPECT_EQ(shell->page()->promptedVersion(), "0.2.16");
    test::grabPng(shell.get(), QStringLiteral("update_offer_in_shell"));
    test::click(findByKey(layer()->topDialog(), "update-available-later"));
    ASSERT_EQ(layer()->openCount(), 0);

    // Within the section: further notifications offer nothing more (the host hears the updates controller's).
    watchDialogs();
    Q_EMIT features.updates->changed();
    Q_EMIT features.updates->changed();
    test::spinFor(50ms);
    EXPECT_EQ(offers(), 0);

    // A new host after a change of section offers it again at the next notification.
    shell->_select(DesktopSection::watch);
    test::settle();
    EXPECT_EQ(offers(), 0) << "not before a notification";
    Q_EMIT features.updates->changed();
    ASSERT_TRUE(test::spinUntil([&] { return offers() == 1; }));
    layer()->closeAll();

    // A newer version is offered in the same host.
    publish("0.2.17");
    test::waitFor(features.updates->checkForUpdates());
    ASSERT_TRUE(test::spinUntil([&] { return offers() == 2; }));
    EXPECT_EQ(shell->page()->promptedVersion(), "0.2.17");
    layer()->closeAll();
}

TEST_F(UpdateOfferTest, TheOfferDownloadsVerifiesAndOpensTheInstaller)
{
    publish("0.2.16");
    server.route(
        "GET", releasePath, [this](const test::HttpRequest &) { return test::HttpResponse::text(200, installer); });
    start();
    ASSERT_TRUE(test::spinUntil([&] { return layer()->openCount() == 1; }));

    // The release notes open in the browser; one that cannot be opened is named.
    test::click(findByKey(layer()->topDialog(), "update-available-notes"));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QUrl("https://lagwarden.example/releases/0.2.16"));
    openSucceeds = false;
    test::click(findByKey(layer()->topDialog(), "update-available-notes"));
    EXPECT_EQ(MessageBar::of(shell.get())->text(),
        english().deskCouldNotOpenUrl("https://lagwarden.example/releases/0.2.16"));
    openSucceeds = true;

    test::click(findByKey(layer()->topDialog(), "update-available-download"));
    const QString file = dirs.directories().temporary() + "/lagwarden-updates/Lagwarden-0.2.16.dmg";
    ASSERT_TRUE(test::spinUntil([&] { return opened.size() == 3; }));
    EXPECT_EQ(opened[2], QUrl::fromLocalFile(file));
    EXPECT_EQ(test::readFileOrEmpty(file), installer);
    ASSERT_TRUE(test::spinUntil([&] { return layer()->openCount() == 0; }));
    EXPECT_EQ(MessageBar::of(shell.get())->text(), english().accountUpdateVerifiedOpening());
}

TEST_F(UpdateOfferTest, AnEmbeddedHostNeverOffers)
{
    publish("0.2.16");
    controller = makeController();
    ASSERT_TRUE(test::spinUntil([&] { return features.updates->updateResult().has_value(); }));
    QWidget window;
    DashboardPage::Options options;
    options.embedded = true;
    auto *page = new DashboardPage(features.with(controller.get()), DesktopSection::aiDoctor, options, &window);
    test::showAt(&window, QSize(900, 700));
    features.shell->toggleOverlay();
    test::waitFor(features.updates->checkForUpdates());
    test::spinFor(50ms);
    EXPECT_EQ(DialogLayer::of(&window)->openCount(), 0);
    EXPECT_EQ(page->promptedVersion(), std::nullopt);
}

} // namespace
} // namespace lagwarden
