#include <csignal>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localization_scope.h"
#include "services/support/native_crash_watchdog.h"
#include "state/app_controller.h"
#include "state/settings/support_controller.h"
#include "state/settings/updates_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/http_test_server.h"
#include "support/read_only_folder.h"
#include "support/recording_telemetry.h"
#include "support/screen_test_kit.h"
#include "support/wait_for.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/text/text_view.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/runtime/dialog_layer.h"
#include "ui/runtime/message_bar.h"

namespace lagwarden {
namespace {

using test::findByKey;
using test::HttpResponse;

// The shell over a kit controller whose folders are those a real run of the program uses, with an https
// intake of the test kit.
class CrashReportOfferTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        intake.route("POST", QStringLiteral("/bundle"), [this](const test::HttpRequest &) { return answer; });
        ensureFolder(supportFolder() + QStringLiteral("/lagwarden"));
        writeFileAtomically(supportFolder() + QStringLiteral("/lagwarden/app-state.json"),
            R"({"runTestOnLaunch": false, "reduceMotion": true})");
    }

    QString supportFolder() const { return root.path() + QStringLiteral("/data/com.lagwarden.app"); }
    AppDirectories directories() const
    {
        return AppDirectories(supportFolder(), root.path() + QStringLiteral("/tmp"),
            root.path() + QStringLiteral("/Downloads"), root.path() + QStringLiteral("/Documents"));
    }

    // A run of the real program that is killed once it has sent its first heartbeat.
    void killARealRun()
    {
        QProcess app;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), root.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), root.path() + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root.path() + QStringLiteral("/config"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.path() + QStringLiteral("/run"));
        // Nothing may leave the machine.
        for (const char *name : { "LAGWARDEN_SERVICE_URL", "LAGWARDEN_APP_KEY", "LAGWARDEN_MEASUREMENT_SERVER_URL",
                 "LAGWARDEN_SUPPORT_INTAKE_URL", "LAGWARDEN_UPDATE_MANIFEST_HOSTS" })
            environment.insert(QString::fromLatin1(name), QString());
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QStringLiteral(LAGWARDEN_PROGRAM), {});
        ASSERT_TRUE(app.waitForStarted(30000));
        const QString marker = supportFolder() + QStringLiteral("/session-liveness.json");
        ASSERT_TRUE(test::spinUntil(
            [&] {
                const FileRead read = readWholeFile(marker);
                return read.status == FileReadStatus::ok && read.bytes.contains("\"running\"");
            },
            std::chrono::seconds(60)));
        ::kill(pid_t(app.processId()), SIGKILL);
        ASSERT_TRUE(app.waitForFinished(30000));
        ASSERT_TRUE(QFile::exists(marker));
    }

    // `intakeConfigured` false: a build without a support address. The shell is the window, in `language`.
    void start(std::optional<UncleanShutdown> crash, bool intakeConfigured = true, const char *language = "en",
        QSize size = QSize(1280, 800))
    {
        test::ControllerKit kit(directories(), clock);
        kit.telemetry = &telemetry;
        if (intakeConfigured)
            kit.supportIntakeUrl = intake.url(QStringLiteral("/bundle")).toString();
        kit.openUrl = [this](const QUrl &url) {
            opened.append(url);
            return true;
        };
        controller = test::composeControllers(kit.services(), features);
        // As the entry point does, before the shell exists.
        if (crash)
            controller->setPreviousCrash(crash);
        shell = std::make_unique<DesktopShell>(
            features.with(controller.get()), [] { return QCoro::Task<void>(noExit()); });
        (new LocalizationScope(shell.get()))->setLocale(AppLocale::fromName(QString::fromLatin1(language)));
        test::showAt(shell.get(), size);
        ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
        test::settle();
    }
    static QCoro::Task<void> noExit() { co_return; }

    QWidget *offer() const
    {
        QWidget *top = DialogLayer::of(shell.get())->topDialog();
        return top && top->objectName() == QStringLiteral("crash-report-offer") ? top : nullptr;
    }
    // Where the bundles go: beside the exported reports.
    QString exportFolder() const { return root.path() + QStringLiteral("/Downloads"); }
    QStringList bundles() const
    {
        return QDir(exportFolder()).entryList({ QStringLiteral("lagwarden-support-*.json") });
    }
    static UncleanShutdown someCrash(Instant at)
    {
        return UncleanShutdown { at, at.addMicroseconds(119'900'000), QStringLiteral("0.2.15"), QStringLiteral("34"),
            QStringLiteral("starting"), std::nullopt };
    }

    QTemporaryDir root;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    test::HttpTestServer intake { test::HttpTestServer::Transport::Tls };
    HttpResponse answer = HttpResponse::json(201, Json { { "reference", "LW-7F3A" } });
    QList<QUrl> opened;
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<DesktopShell> shell;
};

TEST_F(CrashReportOfferTest, AKilledRunIsOfferedAndSent)
{
    killARealRun();
    NativeCrashWatchdog watchdog(directories(), clock);
    const std::optional<UncleanShutdown> crash = test::waitFor(watchdog.takePreviousCrash());
    ASSERT_TRUE(crash);
    ASSERT_TRUE(crash->worthReporting());
    EXPECT_EQ(crash->lastActivity, QStringLiteral("running"));
    start(crash);

    QWidget *dialog = offer();
    ASSERT_NE(dialog, nullptr);
    test::grabPng(shell.get(), QStringLiteral("crash-report-offer"));
    test::click(findByKey(dialog, QStringLiteral("crash-report-offer-send")));
    MessageBar *bar = MessageBar::of(shell.get());
    ASSERT_TRUE(test::spinUntil([&] { return bar->isShowing(); }));
    EXPECT_EQ(bar->text(), QStringLiteral("Sent. Your reference code is LW-7F3A."));
    EXPECT_EQ(controller->previousCrash(), std::nullopt);
    EXPECT_EQ(controller->lastError(), std::nullopt);

    ASSERT_EQ(intake.requests().size(), 1u);
    ASSERT_EQ(bundles().size(), 1);
    QFile file(exportFolder() + QLatin1Char('/') + bundles().front());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray written = file.readAll();
    EXPECT_EQ(intake.requests().front().body, written);
    const QString lastError = QString::fromStdString(json::parse(written).value()["lastError"].get<std::string>());
    const QString expected
        = QStringLiteral("App did not shut down cleanly last time (last activity: running, survived %1s).")
              .arg(crash->survivedForMicroseconds() / 1'000'000);
    EXPECT_EQ(lastError, expected);
}

TEST_F(CrashReportOfferTest, NotNowAcknowledgesForGood)
{
    start(someCrash(clock.now()));
    ASSERT_NE(offer(), nullptr);
    test::click(findByKey(offer(), QStringLiteral("crash-report-offer-not-now")));
    test::settle();
    EXPECT_EQ(offer(), nullptr);
    EXPECT_EQ(controller->previousCrash(), std::nullopt);
    EXPECT_TRUE(bundles().isEmpty());
    EXPECT_TRUE(intake.requests().empty());
    EXPECT_FALSE(MessageBar::of(shell.get())->isShowing());
    // A new shell in this run finds nothing to offer.
    shell = std::make_unique<DesktopShell>(features.with(controller.get()), [] { return QCoro::Task<void>(noExit()); });
    test::showAt(shell.get(), QSize(1280, 800));
    test::settle();
    EXPECT_EQ(offer(), nullptr);
}

TEST_F(CrashReportOfferTest, NoMarkerNoDialog)
{
    NativeCrashWatchdog watchdog(directories(), clock);
    const std::optional<UncleanShutdown> crash = test::waitFor(watchdog.takePreviousCrash());
    EXPECT_EQ(crash, std::nullopt);
    start(crash);
    EXPECT_EQ(DialogLayer::of(shell.get())->openCount(), 0);
}

TEST_F(CrashReportOfferTest, AFailedUploadShowsItsReasonAndAFailedExportNothing)
{
    start(someCrash(clock.now()));
    answer = HttpResponse::json(429, Json::object());
    test::click(findByKey(offer(), QStringLiteral("crash-report-offer-send")));
    MessageBar *bar = MessageBar::of(shell.get());
    ASSERT_TRUE(test::spinUntil([&] { return bar->isShowing(); }));
    ASSERT_EQ(bundles().size(), 1);
    const AppLocalizations english = appStringsFor(AppLocale::fromName("en"), {});
    EXPECT_EQ(bar->text(),
        english.deskSupportTooMany() + QLatin1Char(' ')
            + english.deskSupportBundleAttachInstead(bundles().front(), QDir::toNativeSeparators(exportFolder())));
    EXPECT_NE(bar->actionButton(), nullptr);
    bar->dismiss();

    // The next run's offer cannot write its bundle.
    controller->setPreviousCrash(someCrash(clock.now()));
    shell = std::make_unique<DesktopShell>(features.with(controller.get()), [] { return QCoro::Task<void>(noExit()); });
    test::showAt(shell.get(), QSize(1280, 800));
    test::settle();
    ASSERT_NE(offer(), nullptr);
    test::ReadOnlyFolder folder(exportFolder());
    if (!folder.readOnly())
        GTEST_SKIP() << "this file system lets root write into a read-only folder";
    clock.advanceSeconds(1);
    const std::size_t requestsBefore = intake.requests().size();
    test::click(findByKey(offer(), QStringLiteral("crash-report-offer-send")));
    ASSERT_TRUE(test::spinUntil([&] { return controller->lastError().has_value(); }));
    test::settle();
    EXPECT_TRUE(controller->lastError()->startsWith(QStringLiteral("Could not write the support bundle: ")));
    EXPECT_FALSE(MessageBar::of(shell.get())->isShowing());
    EXPECT_EQ(intake.requests().size(), requestsBefore);
}

// A build without a support address: the offer still writes the bundle, says in the user's language that
// sending is not set up here, names the file to attach to an e-mail and opens its folder; nothing is sent.
class CrashReportWithoutIntake : public CrashReportOfferTest, public ::testing::WithParamInterface<QSize> { };

TEST_P(CrashReportWithoutIntake, SaysItIsNotSetUpAndOffersTheFile)
{
    start(someCrash(clock.now()), false, "de", GetParam());
    ASSERT_NE(offer(), nullptr);
    test::click(findByKey(offer(), QStringLiteral("crash-report-offer-send")));
    MessageBar *bar = MessageBar::of(shell.get());
    ASSERT_TRUE(test::spinUntil([&] { return bar->isShowing(); }));
    ASSERT_EQ(bundles().size(), 1);
    const AppLocalizations german = appStringsFor(AppLocale::fromName("de"), {});
    EXPECT_EQ(bar->text(),
        german.deskSupportNotSetUp() + QLatin1Char(' ')
            + german.deskSupportBundleAttachInstead(bundles().front(), QDir::toNativeSeparators(exportFolder())));
    EXPECT_FALSE(bar->text().contains(QStringLiteral("support upload address")));
    test::grabPng(shell.get(),
        QStringLiteral("crash_report_not_set_up_de_%1x%2").arg(GetParam().width()).arg(GetParam().height()));
    ASSERT_NE(bar->actionButton(), nullptr);
    EXPECT_EQ(bar->actionButton()->labelView()->text(), german.deskOpenFolder());
    test::click(bar->actionButton());
    EXPECT_EQ(opened, QList<QUrl> { QUrl::fromLocalFile(exportFolder()) });
    EXPECT_TRUE(intake.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(BothSizes, CrashReportWithoutIntake, ::testing::Values(QSize(760, 640), QSize(1440, 900)));

} // namespace
} // namespace lagwarden
