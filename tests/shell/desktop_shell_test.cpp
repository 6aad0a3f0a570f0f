#include "ui/desktop/shell/desktop_shell.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "core/async.h"
#include "core/json.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localization_scope.h"
#include "main/root_view.h"
#include "state/app_controller.h"
#include "state/settings/language_preference.h"
#include "state/settings/preferences_controller.h"
#include "state/settings/support_controller.h"
#include "state/settings/updates_controller.h"
#include "state/shell/shell_state.h"
#include "state/watch/monitoring_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/screen_test_kit.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/desktop/assistant/ai_doctor_panel.h"
#include "ui/desktop/assistant/ai_doctor_surface.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/home/dashboard_page.h"
#include "ui/desktop/shell/changes_chip.h"
#include "ui/desktop/shell/icon_rail.h"
#include "ui/desktop/shell/live_ping_strip.h"
#include "ui/desktop/shell/surface_header.h"
#include "ui/runtime/dialog_layer.h"
#include "ui/runtime/focus_ring.h"
#include "ui/runtime/message_bar.h"
#include "ui/runtime/screen_binding.h"

namespace lagwarden {
namespace {

using test::findByKey;

// A controller over the test's own folders, clock and telemetry, with the feature controllers beside it in
// `features`; it starts loading on the next turn.
std::unique_ptr<AppController> makeController(const test::TempAppDirectories &dirs, const test::FakeClock &clock,
    test::RecordingTelemetry &telemetry, test::FeatureControllers &features)
{
    test::ControllerKit kit(dirs.directories(), clock);
    kit.telemetry = &telemetry;
    return test::composeControllers(kit.services(), features);
}

class DesktopShellTest : public ::testing::Test {
protected:
    // A controller that has finished starting up; `state` is the app-state file it reads.
    void start(const QByteArray &state = R"({"reduceMotion": true})")
    {
        dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), state);
        controller = makeController(dirs, clock, telemetry, features);
        features.shell->setExitHandler([this]() -> QCoro::Task<void> { return recordExit(&exits); });
        shell = std::make_unique<DesktopShell>(
            features.with(controller.get()), [this]() -> QCoro::Task<void> { return recordExit(&shellExits); });
        test::showAt(shell.get(), QSize(1280, 800));
        ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
        test::settle();
    }

    static QCoro::Task<void> recordExit(int *count)
    {
        ++*count;
        co_return;
    }

    std::vector<QString> firstViewed() const
    {
        std::vector<QString> sections;
        for (const auto &event : telemetry.events)
            if (event.name == QLatin1String("section.first_viewed"))
                sections.push_back(QString::fromStdString(event.properties.value("section", std::string())));
        return sections;
    }

    // The section the shell shows, and the section host made for it.
    void expectShown(DesktopSection section)
    {
        EXPECT_EQ(shell->section(), section) << sectionName(section).toStdString();
        ASSERT_NE(shell->page(), nullptr);
        EXPECT_EQ(shell->page()->section(), section);
        EXPECT_EQ(shell->header()->props().identity, _identity(appStrings(shell.get()), section));
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<DesktopShell> shell;
    int exits = 0; // through the controller's exit handler
    int shellExits = 0; // through the exit the shell was given
};

TEST_F(DesktopShellTest, ADamagedHistoryIsKeptAsideAndSaidOnce)
{
    dirs.writeSupportFile(QStringLiteral("connection_history.json"), R"({"version":1,"entries":[{"timest)");
    start();
    const MessageBar *bar = MessageBar::of(shell.get());
    ASSERT_TRUE(test::spinUntil([&] { return bar->isShowing(); }));
    EXPECT_EQ(bar->text(), appStrings(shell.get()).historyKeptAside());
    EXPECT_FALSE(controller->connectionTest().historyKeptAside());
    // The file the message speaks of is there, next to where the history was.
    const QStringList aside = QDir(dirs.directories().applicationSupport())
                                  .entryList({ QStringLiteral("connection_history.json.unreadable-*") }, QDir::Files);
    EXPECT_EQ(aside.size(), 1);
    EXPECT_TRUE(controller->connectionTest().history().isEmpty());
}

TEST_F(DesktopShellTest, EveryRailEntrySelectsItsSection)
{
    start();
    const QList<RailDestination> rail = _railDestinations(appStrings(shell.get()), false);
    // Backwards, so that Home is not already shown when its entry is clicked.
    for (auto it = rail.crbegin(); it != rail.crend(); ++it) {
        if (it->spacer)
            continue;
        SCOPED_TRACE(sectionName(it->section).toStdString());
        auto *item = findByKey<RailItem>(shell.get(), railKey(it->section));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->toolTip(), it->label + QStringLiteral(" · ") + it->shortcutLabel);
        test::click(item);
        expectShown(it->section);
        EXPECT_TRUE(item->isSelected());
        // Only the one entry is lit.
        int selected = 0;
        for (const RailItem *other : shell->findChildren<RailItem *>())
            selected += other->isSelected();
        EXPECT_EQ(selected, 1);
    }
}

TEST_F(DesktopShellTest, ControlAndMetaDigitsSelectTheShortcutSections)
{
    start();
    const QList<DesktopSection> &sections = shortcutSections();
    ASSERT_EQ(sections.size(), 8);
    for (const Qt::KeyboardModifier modifier : { Qt::ControlModifier, Qt::MetaModifier }) {
        // From the last to the first, so every press is a change of section.
        for (int digit = 8; digit >= 1; --digit) {
            SCOPED_TRACE(testing::Message() << (modifier == Qt::ControlModifier ? "Ctrl+" : "Meta+") << digit);
            test::pressKey(shell.get(), Qt::Key(Qt::Key_0 + digit), modifier);
            expectShown(sections[digit - 1]);
        }
    }
    EXPECT_EQ(sections[6], DesktopSection::account);

    // Nothing reaches aiDoctor or teams, and a digit alone or with another modifier is no shortcut.
    for (const auto &[key, modifiers] : std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> {
             { Qt::Key_9, Qt::ControlModifier },
             { Qt::Key_0, Qt::ControlModifier },
             { Qt::Key_9, Qt::MetaModifier },
             { Qt::Key_3, Qt::NoModifier },
             { Qt::Key_3, Qt::AltModifier },
         }) {
        SCOPED_TRACE(QKeySequence(QKeyCombination(modifiers, key)).toString().toStdString());
        test::pressKey(shell.get(), key, modifiers);
        expectShown(DesktopSection::home);
    }
}

TEST_F(DesktopShellTest, FirstVisitsAreReportedOncePerSectionHomeFirst)
{
    start();
    EXPECT_EQ(firstViewed(), std::vector<QString> { QStringLiteral("home") });

    test::click(findByKey(shell.get(), railKey(DesktopSection::fix)));
    test::click(findByKey(shell.get(), railKey(DesktopSection::home)));
    test::pressKey(shell.get(), Qt::Key_2, Qt::ControlModifier); // fix again, by its shortcut
    shell->_go({ DesktopSection::watch, DesktopPanel::watchIncidents });
    shell->_go({ DesktopSection::watch, DesktopPanel::watchReports });
    test::pressKey(shell.get(), Qt::Key_8, Qt::MetaModifier);
    test::settle();

    EXPECT_EQ(firstViewed(),
        (std::vector<QString> {
            QStringLiteral("home"), QStringLiteral("fix"), QStringLiteral("watch"), QStringLiteral("settings") }));
    EXPECT_EQ(shell->visited().size(), 4);
}

TEST_F(DesktopShellTest, GoingWithinTheShownSectionKeepsItsHostAndHandsAFreshTarget)
{
    start();
    shell->_go({ DesktopSection::fix, DesktopPanel::changes });
    DashboardPage *fixPage = shell->page();
    ASSERT_NE(fixPage, nullptr);
    const DesktopTargetRef first = fixPage->target();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first, (DesktopTarget { DesktopSection::fix, DesktopPanel::changes }));

    // The same place again: same host, an equal target, but a new object, so the panel comes into view again.
    shell->_go({ DesktopSection::fix, DesktopPanel::changes });
    EXPECT_EQ(shell->page(), fixPage);
    ASSERT_NE(fixPage->target(), nullptr);
    EXPECT_EQ(*fixPage->target(), *first);
    EXPECT_NE(fixPage->target().get(), first.get());

    // Selecting the shown section clears the target; leaving and coming back does not bring it back.
    shell->_select(DesktopSection::fix);
    EXPECT_EQ(shell->page(), fixPage);
    EXPECT_EQ(fixPage->target(), nullptr);
    shell->_go({ DesktopSection::fix, DesktopPanel::boost });
    shell->_select(DesktopSection::home);
    shell->_select(DesktopSection::fix);
    EXPECT_EQ(shell->target(), nullptr);
    ASSERT_NE(shell->page(), nullptr);
    EXPECT_EQ(shell->page()->target(), nullptr);
}

// Each screen follows the controllers it shows: a tick of a running connection test (its controller's
// change) refreshes the sections that show the test and leaves the others as they are, while a change
// of the layout preference reaches every one of them.
TEST_F(DesktopShellTest, AConnectionTestsTickRefreshesOnlyTheScreensThatShowIt)
{
    start();
    // Every refresh the shown section's host and its screens have made so far.
    const auto refreshes = [&] {
        int count = 0;
        for (const ScreenBinding *binding : shell->page()->findChildren<ScreenBinding *>())
            count += binding->refreshCount();
        return count;
    };
    const std::pair<DesktopSection, bool> cases[] = {
        { DesktopSection::home, true },
        { DesktopSection::investigate, true },
        { DesktopSection::watch, true },
        { DesktopSection::settings, true },
        { DesktopSection::fix, false },
        { DesktopSection::teams, false },
    };
    for (const auto &[section, showsTheTest] : cases) {
        SCOPED_TRACE(sectionName(section).toStdString());
        shell->_select(section);
        ASSERT_TRUE(test::spinUntil([&] { return !shell->isCrossFading(); }));
        test::settle();
        ASSERT_EQ(shell->page()->section(), section);
        const int before = refreshes();
        Q_EMIT features.connectionTest->changed();
        test::settle();
        EXPECT_EQ(refreshes() > before, showsTheTest);

        const int beforeLayout = refreshes();
        features.preferences->setCompactLayout(!features.preferences->compactLayout());
        test::settle();
        EXPECT_GT(refreshes(), beforeLayout);
    }
}

TEST_F(DesktopShellTest, AnOpenHomeRequestOpensHomeOnceAfterTheNextFrame)
{
    start();
    shell->_select(DesktopSection::settings);
    features.shell->requestOpenHome();
    // Cleared at once; acted on only after the frame.
    EXPECT_FALSE(features.shell->openHomeRequested());
    EXPECT_EQ(shell->section(), DesktopSection::settings);
    ASSERT_TRUE(test::spinUntil([&] { return shell->section() == DesktopSection::home; }));

    // Later notifications do not act on the old request again.
    shell->_select(DesktopSection::settings);
    features.preferences->setCompactLayout(true);
    features.shell->toggleOverlay();
    test::settle();
    test::drainBackgroundWork();
    EXPECT_EQ(shell->section(), DesktopSection::settings);
}

TEST_F(DesktopShellTest, BoostThenHomeInOneFrameEndsOnHome)
{
    start();
    shell->_select(DesktopSection::settings);
    features.shell->requestOpenBoost();
    features.shell->requestOpenHome();
    EXPECT_FALSE(features.shell->openBoostRequested());
    EXPECT_FALSE(features.shell->openHomeRequested());
    ASSERT_TRUE(test::spinUntil([&] { return shell->section() == DesktopSection::home; }));
    // The boost view was opened first and then replaced.
    EXPECT_EQ(firstViewed(),
        (std::vector<QString> { QStringLiteral("home"), QStringLiteral("settings"), QStringLiteral("fix") }));
    ASSERT_NE(shell->target(), nullptr);
    EXPECT_EQ(*shell->target(), (DesktopTarget { DesktopSection::home, std::nullopt }));
}

TEST_F(DesktopShellTest, TheCloseQuestionResolvesWithTheAnswerAndTheBox)
{
    struct Case {
        const char *button;
        bool remember;
        bool quits;
        bool closeToTray; // stored only when remembered
        bool decided;
    };
    const Case cases[] = {
        { "desk-close-ask-keep", false, false, false, false },
        { "desk-close-ask-keep", true, false, true, true },
        { "desk-close-ask-quit", false, true, false, false },
        { "desk-close-ask-quit", true, true, false, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.button << " remember=" << c.remember);
        shell.reset();
        controller.reset();
        telemetry.events.clear();
        exits = 0;
        start(R"({"reduceMotion": true, "closeToTray": false, "closeToTrayDecided": false})");

        features.shell->requestClose();
        test::settle();
        DialogLayer *layer = DialogLayer::of(shell.get());
        ASSERT_EQ(layer->openCount(), 1);
        EXPECT_TRUE(shell->isAskingAboutClose());
        // A second notification while it is open does not ask again.
        features.shell->toggleOverlay();
        test::settle();
        EXPECT_EQ(layer->openCount(), 1);

        auto *box = findByKey<QCheckBox>(shell.get(), QStringLiteral("desk-close-ask-remember"));
        ASSERT_NE(box, nullptr);
        EXPECT_FALSE(box->isChecked());
        if (c.remember)
            test::click(box);
        test::click(findByKey(shell.get(), QString::fromLatin1(c.button)));
        ASSERT_TRUE(test::spinUntil([&] { return !features.shell->closeRequested() && layer->openCount() == 0; }));
        test::drainBackgroundWork();
        EXPECT_FALSE(shell->isAskingAboutClose());
        EXPECT_EQ(exits, c.quits ? 1 : 0);
        EXPECT_EQ(controller->persisted().closeToTrayDecided, c.decided);
        if (c.decided) {
            EXPECT_EQ(controller->persisted().closeToTray, c.closeToTray);
        }
    }
}

TEST_F(DesktopShellTest, DismissingTheCloseQuestionKeepsRunningAndClearsTheRequest)
{
    start(R"({"reduceMotion": true, "closeToTray": false, "closeToTrayDecided": false})");
    features.shell->requestClose();
    test::settle();
    DialogLayer *layer = DialogLayer::of(shell.get());
    ASSERT_EQ(layer->openCount(), 1);
    test::pressKey(layer, Qt::Key_Escape);
    ASSERT_TRUE(test::spinUntil([&] { return layer->openCount() == 0; }));
    test::drainBackgroundWork();
    EXPECT_FALSE(features.shell->closeRequested());
    EXPECT_FALSE(shell->isAskingAboutClose());
    EXPECT_EQ(exits, 0);
    EXPECT_FALSE(controller->persisted().closeToTrayDecided);

    // A new request asks again.
    features.shell->requestClose();
    test::settle();
    EXPECT_EQ(layer->openCount(), 1);
}

TEST_F(DesktopShellTest, RefreshIsDisabledWhileTheAppDataLoads)
{
    dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), R"({"reduceMotion": true})");
    controller = makeController(dirs, clock, telemetry, features);
    // Made before the loop has turned once: the controller is still loading.
    ASSERT_TRUE(controller->isLoading());
    shell = std::make_unique<DesktopShell>(features.with(controller.get()), DesktopShell::ExitApp());
    auto *refresh = findByKey<QToolButton>(shell.get(), QStringLiteral("desk-refresh-app-data"));
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(refresh->toolTip(), appStrings(shell.get()).deskRefreshAppData());
    EXPECT_FALSE(refresh->isEnabled());

    test::showAt(shell.get(), QSize(1280, 800));
    ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
    test::settle();
    EXPECT_TRUE(refresh->isEnabled());

    // It runs the start-up sequence again.
    const int launched = telemetry.eventCount(QLatin1String("app.launched"));
    test::click(refresh);
    ASSERT_TRUE(test::spinUntil([&] {
        return telemetry.eventCount(QLatin1String("app.launched")) == launched + 1 && !controller->isLoading();
    }));
    test::settle();
    EXPECT_TRUE(refresh->isEnabled());
}

TEST_F(DesktopShellTest, MarkLagInTheHeaderMarksTheMoment)
{
    start();
    test::showAt(shell.get(), QSize(1280, 800));
    test::settle();
    auto *markLag = findByKey<QToolButton>(shell.get(), QStringLiteral("desk-mark-lag"));
    ASSERT_NE(markLag, nullptr);
    EXPECT_EQ(markLag->text(), appStrings(shell.get()).deskMarkLag());
    EXPECT_TRUE(markLag->isEnabled());
    test::grabPng(shell->header(), QStringLiteral("shell-header-mark-lag"));
    EXPECT_FALSE(features.monitoring->symptomMarker());
    test::click(markLag);
    ASSERT_TRUE(test::spinUntil(
        [&] { return features.monitoring->symptomMarker() && features.monitoring->symptomMarkerSaved(); }));
    EXPECT_EQ(features.monitoring->symptomMarker()->at, clock.now());
    EXPECT_TRUE(QFile::exists(dirs.directories().supportFile(QStringLiteral("symptom-marker.json"))));
}

// The shell as the window, in German, at the narrowest size and a large one.
class DesktopShellInGerman : public DesktopShellTest, public ::testing::WithParamInterface<QSize> {
protected:
    void startInGerman()
    {
        dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), R"({"reduceMotion": true})");
        controller = makeController(dirs, clock, telemetry, features);
        shell = std::make_unique<DesktopShell>(features.with(controller.get()), DesktopShell::ExitApp());
        (new LocalizationScope(shell.get()))->setLocale(AppLocale::fromName("de"));
        test::showAt(shell.get(), GetParam());
        ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading() && features.updates->updateResult(); }));
        test::settle();
    }
    QString sized(const char *name) const
    {
        return QStringLiteral("%1_de_%2x%3").arg(QLatin1String(name)).arg(GetParam().width()).arg(GetParam().height());
    }
    const AppLocalizations german = appStringsFor(AppLocale::fromName("de"), {});
};

// The refresh says that it ran, and what its update check found with the reason: this build has no update
// address, so "Update check unavailable." alone would say nothing.
TEST_P(DesktopShellInGerman, TheRefreshSaysItReloadedAndWhyNoUpdateIsOffered)
{
    startInGerman();
    const int checks = features.updates->publishedChecks();
    test::click(findByKey<QToolButton>(shell.get(), QStringLiteral("desk-refresh-app-data")));
    MessageBar *bar = MessageBar::of(shell.get());
    ASSERT_TRUE(test::spinUntil([&] { return bar->isShowing(); }));
    EXPECT_GT(features.updates->publishedChecks(), checks);
    EXPECT_EQ(bar->text(), german.deskAppDataReloaded(german.deskUpdateUnavailableNotConfigured()));
    test::grabPng(shell.get(), sized("shell_refresh_outcome"));
}

// Outside Watch the mark is confirmed where it was pressed, with the way to it; Watch shows the mark itself.
TEST_P(DesktopShellInGerman, MarkLagOutsideWatchSaysSoAndLeadsThere)
{
    startInGerman();
    auto *markLag = findByKey<QToolButton>(shell.get(), QStringLiteral("desk-mark-lag"));
    ASSERT_NE(markLag, nullptr);
    test::click(markLag);
    MessageBar *bar = MessageBar::of(shell.get());
    ASSERT_TRUE(test::spinUntil([&] { return bar->isShowing(); }));
    ASSERT_TRUE(features.monitoring->symptomMarkerSaved());
    EXPECT_EQ(bar->text(), german.deskLagMarked(formatClock(clock.now().toDateTimeLocal()), german.deskNavWatch()));
    test::grabPng(shell.get(), sized("shell_mark_lag_outcome"));
    ASSERT_NE(bar->actionButton(), nullptr);
    EXPECT_EQ(bar->actionButton()->labelView()->text(), german.deskOpenSection(german.deskNavWatch()));
    test::click(bar->actionButton());
    test::settle();
    EXPECT_EQ(shell->section(), DesktopSection::watch);

    bar->dismiss();
    clock.advanceSeconds(60);
    test::click(findByKey<QToolButton>(shell.get(), QStringLiteral("desk-mark-lag")));
    ASSERT_TRUE(test::spinUntil([&] {
        return features.monitoring->symptomMarker()->at == clock.now() && features.monitoring->symptomMarkerSaved();
    }));
    test::spinFor(std::chrono::milliseconds(50));
    test::settle();
    EXPECT_FALSE(bar->isShowing());
}

INSTANTIATE_TEST_SUITE_P(BothSizes, DesktopShellInGerman, ::testing::Values(QSize(760, 640), QSize(1440, 900)));

TEST_F(DesktopShellTest, TheHeaderIsCompactBelow1040Pixels)
{
    start();
    for (const auto &[width, compact] :
        std::vector<std::pair<int, bool>> { { 1039, true }, { 1040, false }, { 760, true }, { 1440, false } }) {
        SCOPED_TRACE(width);
        shell->resize(width, 800);
        test::settle();
        EXPECT_EQ(shell->header()->isCompact(), compact);
    }
}

TEST_F(DesktopShellTest, ASectionChangeCrossFadesUnlessMotionIsReduced)
{
    start(R"({"reduceMotion": false})");
    DashboardPage *home = shell->page();
    shell->_select(DesktopSection::fix);
    // Both hosts are there while they fade; then only the new one.
    EXPECT_TRUE(shell->isCrossFading());
    QPointer<DashboardPage> outgoing(home);
    EXPECT_FALSE(outgoing.isNull());
    ASSERT_TRUE(test::spinUntil([&] { return !shell->isCrossFading() && outgoing.isNull(); }));
    EXPECT_EQ(shell->findChildren<DashboardPage *>().size(), 1);
    EXPECT_EQ(shell->page()->graphicsEffect(), nullptr);

    // A change while a fade runs finishes the first one at once.
    shell->_select(DesktopSection::watch);
    shell->_select(DesktopSection::gaming);
    test::settle();
    EXPECT_LE(shell->findChildren<DashboardPage *>().size(), 2);
    ASSERT_TRUE(test::spinUntil([&] { return !shell->isCrossFading(); }));
    test::settle();
    EXPECT_EQ(shell->findChildren<DashboardPage *>().size(), 1);
    expectShown(DesktopSection::gaming);

    features.preferences->setReduceMotion(true);
    test::settle();
    QPointer<DashboardPage> gaming(shell->page());
    shell->_select(DesktopSection::thisPc);
    EXPECT_FALSE(shell->isCrossFading());
    EXPECT_TRUE(gaming.isNull() || gaming->isHidden());
    test::settle();
    EXPECT_TRUE(gaming.isNull());
    EXPECT_EQ(shell->findChildren<DashboardPage *>().size(), 1);
}

// Qt's warnings while something runs; the painter's complaints go nowhere else in a test.
class WarningRecorder {
public:
    WarningRecorder()
    {
        _recording = this;
        _previous = qInstallMessageHandler(&WarningRecorder::_record);
    }
    ~WarningRecorder()
    {
        qInstallMessageHandler(_previous);
        _recording = nullptr;
    }
    QStringList warnings;

private:
    static void _record(QtMsgType type, const QMessageLogContext &, const QString &message)
    {
        // The offscreen platform's own notice about window size hints is not about painting.
        if (type != QtDebugMsg && type != QtInfoMsg && _recording && !message.contains("propagateSizeHints"))
            _recording->warnings.append(message);
    }
    static inline WarningRecorder *_recording = nullptr;
    QtMessageHandler _previous = nullptr;
};

TEST_F(DesktopShellTest, TheCrossFadePaintsAGlowingActionOfEitherPage)
{
    // Home's first-run action glows (an effect of its own); fading it must still paint it, going and
    // coming back.
    start(R"({"reduceMotion": false})");
    ASSERT_NE(findByKey<QWidget>(shell.get(), "overview-run-first-test"), nullptr);
    WarningRecorder recorder;
    for (const DesktopSection section : { DesktopSection::fix, DesktopSection::home }) {
        shell->_select(section);
        ASSERT_TRUE(shell->isCrossFading());
        while (shell->isCrossFading()) {
            shell->grab(); // a frame of the fade
            test::spinFor(std::chrono::milliseconds(10));
        }
    }
    EXPECT_TRUE(recorder.warnings.isEmpty()) << recorder.warnings.join(QLatin1Char('\n')).toStdString();
    expectShown(DesktopSection::home);
    ASSERT_NE(findByKey<QWidget>(shell.get(), "overview-run-first-test"), nullptr);
    EXPECT_EQ(shell->findChild<QWidget *>(QStringLiteral("desktop-shell-fade")), nullptr);
}

TEST_F(DesktopShellTest, TheLivePingStripShowsInFourSectionsAndWaitsForSamples)
{
    start();
    const AppLocalizations strings = appStrings(shell.get());
    for (const DesktopSection section : { DesktopSection::home, DesktopSection::fix, DesktopSection::investigate,
             DesktopSection::watch, DesktopSection::gaming, DesktopSection::thisPc, DesktopSection::account,
             DesktopSection::settings, DesktopSection::aiDoctor, DesktopSection::teams }) {
        SCOPED_TRACE(sectionName(section).toStdString());
        shell->_select(section);
        test::settle();
        auto *strip = findByKey<LivePingStrip>(shell.get(), QStringLiteral("live-ping-strip"));
        ASSERT_NE(strip, nullptr);
        const bool expected = section == DesktopSection::home || section == DesktopSection::investigate
            || section == DesktopSection::watch || section == DesktopSection::gaming;
        EXPECT_EQ(strip->isVisible(), expected);
        if (!expected)
            continue;
        // No ping monitor has sent a sample: an em dash in grey, no unit.
        auto *value = findByKey<TextView>(strip, QStringLiteral("live-ping-value"));
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->text(), QStringLiteral("—"));
        EXPECT_EQ(strip->color(), LagwardenColors::inkIcon);
        EXPECT_EQ(strip->accessibleName(), strings.deskLivePingTarget());
        EXPECT_EQ(strip->toolTip(), strings.deskLivePingTarget() + QStringLiteral(" · 8.8.8.8"));
    }
}

TEST_F(DesktopShellTest, TheLivePingMenuChoosesOneOfTheTwoTargets)
{
    start();
    auto *strip = findByKey<LivePingStrip>(shell.get(), QStringLiteral("live-ping-strip"));
    ASSERT_NE(strip, nullptr);
    QMenu *menu = strip->targetMenu();
    const QList<QAction *> rows = menu->actions();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->text(), QStringLiteral("Google · 8.8.8.8"));
    EXPECT_EQ(rows[1]->text(), QStringLiteral("Cloudflare · 1.1.1.1"));
    EXPECT_TRUE(rows[0]->isChecked());
    EXPECT_FALSE(rows[1]->isChecked());

    // Opened by the keyboard as well as by a click.
    strip->setFocus();
    test::pressKey(strip, Qt::Key_Return);
    EXPECT_TRUE(menu->isVisible());
    menu->close();
    test::click(strip);
    EXPECT_TRUE(menu->isVisible());
    rows[1]->trigger();
    ASSERT_TRUE(test::spinUntil([&] { return controller->livePingTarget() == QStringLiteral("1.1.1.1"); }));
    test::drainBackgroundWork();
    test::settle();
    EXPECT_TRUE(strip->toolTip().endsWith(QStringLiteral(" · 1.1.1.1")));
    EXPECT_FALSE(rows[0]->isChecked());
    EXPECT_TRUE(rows[1]->isChecked());
    const QByteArray saved = dirs.readSupportFile(QStringLiteral("lagwarden/app-state.json"));
    EXPECT_EQ(
        Json::parse(saved.cbegin(), saved.cend(), nullptr, false).value("livePingTarget", std::string()), "1.1.1.1");
}

TEST(LivePingColor, FollowsTheLatestValueUnlessTheLineIsLoaded)
{
    struct Case {
        std::optional<double> latest;
        bool loaded;
        QColor expected;
    };
    const Case cases[] = {
        { std::nullopt, false, LagwardenColors::inkIcon },
        { std::nullopt, true, LagwardenColors::accent },
        { 12.0, false, LagwardenColors::good },
        { 39.9, false, LagwardenColors::good },
        { 40.0, false, LagwardenColors::caution },
        { 80.0, false, LagwardenColors::caution },
        { 80.1, false, LagwardenColors::attention },
        { 300.0, true, LagwardenColors::accent },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.latest ? *c.latest : -1) << " loaded=" << c.loaded);
        EXPECT_EQ(livePingColor(c.latest, c.loaded), c.expected);
    }
}

TEST_F(DesktopShellTest, TheOverlayShowsWhileSwitchedOnAndItsCloseButtonSwitchesItOff)
{
    start();
    EXPECT_EQ(findByKey(shell.get(), QStringLiteral("network-overlay")), nullptr);
    features.shell->toggleOverlay();
    test::settle();
    QWidget *overlay = findByKey(shell.get(), QStringLiteral("network-overlay"));
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(overlay->isVisible());
    // Bottom-right, 20 px in from both edges.
    const QRect placed(overlay->mapTo(shell.get(), QPoint(0, 0)), overlay->size());
    EXPECT_EQ(placed.right(), shell->width() - 20 - 1);
    EXPECT_EQ(placed.bottom(), shell->height() - 20 - 1);
    // No sample yet: every value reads "--".
    for (const char *key : { "network-overlay-ping", "network-overlay-jitter", "network-overlay-loss" }) {
        auto *value = findByKey<TextView>(overlay, QString::fromLatin1(key));
        ASSERT_NE(value, nullptr) << key;
        EXPECT_EQ(value->text(), QStringLiteral("--")) << key;
    }

    test::click(findByKey(overlay, QStringLiteral("network-overlay-close")));
    EXPECT_FALSE(features.shell->overlayVisible());
    test::settle();
    EXPECT_EQ(findByKey(shell.get(), QStringLiteral("network-overlay")), nullptr);
}

TEST_F(DesktopShellTest, TheChangesChipTakesNoSpaceWithNothingInForce)
{
    start();
    auto *chip = findByKey<ChangesChip>(shell.get(), QStringLiteral("changes-chip"));
    ASSERT_NE(chip, nullptr);
    EXPECT_EQ(controller->changesChipState(), ChangesChipState::hidden);
    EXPECT_FALSE(chip->isVisible());
}

TEST(ChangesChipText, FullAndCompactFormsOfEachState)
{
    const AppLocalizations strings = appStringsFor(AppLocale::fromName("en"), {});
    struct Case {
        ChangesChipState state;
        int count;
        bool compact;
        const char *full;
        const char *shown;
        QColor color;
    };
    const Case cases[] = {
        { ChangesChipState::active, 1, false, "1 active change", "1 active change", LagwardenColors::accent },
        { ChangesChipState::active, 3, true, "3 active changes", "3", LagwardenColors::accent },
        { ChangesChipState::attention, 1, false, "1 active change, needs attention",
            "1 active change, needs attention  !", LagwardenColors::attention },
        { ChangesChipState::attention, 2, true, "2 active changes, some need attention", "2 · !",
            LagwardenColors::attention },
        { ChangesChipState::attention, 0, false, "A change needs attention", "A change needs attention  !",
            LagwardenColors::attention },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.full);
        EXPECT_EQ(changesChipText(strings, c.state, c.count, c.compact),
            (ChangesChipText { QString::fromUtf8(c.full), QString::fromUtf8(c.shown), c.color }));
    }
    EXPECT_EQ(changesChipText(strings, ChangesChipState::hidden, 4, false), ChangesChipText {});
}

TEST_F(DesktopShellTest, TheMenuHoldsOnlyTheExit)
{
    start();
    QMenu *menu = shell->header()->menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), appStrings(shell.get()).deskMenuExit());
    auto *button = findByKey<QToolButton>(shell.get(), QStringLiteral("desk-menu"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->toolTip(), appStrings(shell.get()).deskMenuTooltip());
    // No menu arrow in the button's corner: the dots alone say it opens a menu.
    const QImage picture = button->grab().toImage();
    const int background = qGray(picture.pixel(1, 1));
    int drawn = 0;
    for (int y = picture.height() * 3 / 4; y < picture.height(); ++y) {
        for (int x = picture.width() * 3 / 4; x < picture.width(); ++x)
            drawn += std::abs(qGray(picture.pixel(x, y)) - background) > 8 ? 1 : 0;
    }
    EXPECT_EQ(drawn, 0);
}

// The menu ends the app through the exit the shell was given, not through the controller's close path.
TEST_F(DesktopShellTest, TheMenusExitCallsTheExitItWasGiven)
{
    start();
    QMenu *menu = shell->header()->menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 1);
    menu->actions().first()->trigger();
    test::settle();
    EXPECT_EQ(shellExits, 1);
    EXPECT_EQ(exits, 0);
}

TEST(SurfaceHeaderMenu, ItsExitRowTriggersByClickAndByKey)
{
    SurfaceHeader header;
    int exits = 0;
    SurfaceHeaderProps props;
    props.exit = [&exits] { ++exits; };
    header.setProps(props);
    test::showAt(&header, QSize(1200, SurfaceHeader::barHeight));
    QMenu *menu = header.menu();

    struct Way {
        const char *name;
        std::function<void(QWidget *)> press;
    };
    const Way ways[] = {
        { "click", [](QWidget *row) { test::click(row); } },
        { "return", [](QWidget *row) { test::pressKey(row, Qt::Key_Return); } },
        { "space", [](QWidget *row) { test::pressKey(row, Qt::Key_Space); } },
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        const int before = exits;
        menu->popup(header.mapToGlobal(QPoint(header.width() - 40, header.height())));
        test::settle();
        ASSERT_TRUE(menu->isVisible());
        QWidget *row = findByKey(menu, QStringLiteral("desk-menu-exit"));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->height(), 48);
        row->setFocus();
        way.press(row);
        EXPECT_EQ(exits, before + 1);
        EXPECT_FALSE(menu->isVisible());
    }
}

// The part of `widget` the window shows, in the window's coordinates.
QRect shownPart(const QWidget *widget)
{
    const QWidget *window = widget->window();
    QRect shown(widget->mapTo(window, QPoint()), widget->size());
    for (const QWidget *above = widget->parentWidget(); above && above != window; above = above->parentWidget())
        shown &= QRect(above->mapTo(window, QPoint()), above->size());
    return shown;
}

// The ring is drawn where it stands: some of its pixels are the accent colour.
bool ringIsPainted(FocusRing *ring)
{
    const QImage image = ring->grab().toImage();
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 200 && std::abs(pixel.red() - 0x22) < 24 && std::abs(pixel.green() - 0xD3) < 24
                && std::abs(pixel.blue() - 0xEE) < 24)
                return true;
        }
    return false;
}

// After Tab a filled button showed no focus and the header's buttons a square white frame of the toolkit's:
// every control Tab reaches gets the window's one ring, around it, drawn, and inside the window.
TEST_F(DesktopShellTest, TabRingsEveryControlItReaches)
{
    start();
    FocusRing *ring = shell->focusRing();
    ASSERT_NE(ring, nullptr);
    shell->activateWindow();
    shell->setFocus(Qt::TabFocusReason);
    QSet<QWidget *> reached;
    QStringList kinds;
    for (int step = 0; step < 300; ++step) {
        QWidget *from = QApplication::focusWidget() ? QApplication::focusWidget() : shell.get();
        QTest::keyClick(from, Qt::Key_Tab);
        test::settle();
        QWidget *focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr);
        if (reached.contains(focused))
            break;
        reached.insert(focused);
        SCOPED_TRACE(focused->objectName().toStdString() + " " + focused->metaObject()->className());
        ASSERT_EQ(ring->target(), focused);
        EXPECT_TRUE(ring->isVisible());
        const QRect shown = shownPart(focused);
        if (shown.isEmpty())
            continue;
        // Around what the window shows of the control, and within the window.
        EXPECT_TRUE(ring->geometry().contains(shown));
        EXPECT_TRUE(shell->rect().contains(ring->geometry()));
        EXPECT_TRUE(ringIsPainted(ring));
        kinds.append(QString::fromLatin1(focused->metaObject()->className()));
    }
    EXPECT_GT(reached.size(), 10);
    // Header buttons and the design system's buttons alike.
    EXPECT_TRUE(kinds.contains(QStringLiteral("QToolButton")));
    EXPECT_TRUE(kinds.contains(QStringLiteral("lagwarden::ActionButton"))
        || kinds.contains(QStringLiteral("lagwarden::PrimaryAction")));

    // A click that moves the focus takes the ring away.
    auto *refresh = findByKey<QToolButton>(shell.get(), QStringLiteral("desk-refresh-app-data"));
    ASSERT_NE(refresh, nullptr);
    refresh->setFocusPolicy(Qt::StrongFocus);
    test::click(refresh);
    EXPECT_EQ(ring->target(), nullptr);
}

// The dialog's filled "Clear" showed no focus under Tab.
TEST_F(DesktopShellTest, ADialogsFilledButtonIsRingedOverTheDialog)
{
    start();
    DialogLayer *layer = DialogLayer::of(shell.get());
    ConfirmDialogProps props;
    props.key = QStringLiteral("ring-dialog");
    props.title = QStringLiteral("Clear?");
    props.confirmLabel = QStringLiteral("Clear");
    detach(layer->confirm(std::move(props)), QStringLiteral("dialog test"));
    test::settle();
    auto *confirm = findByKey(shell.get(), QStringLiteral("ring-dialog-confirm"));
    ASSERT_NE(confirm, nullptr);
    // The dialog may open with the focus on its button: Tab comes round to it again.
    int step = 0;
    do {
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : shell.get(), Qt::Key_Tab);
        test::settle();
    } while (QApplication::focusWidget() != confirm && ++step < 10);
    ASSERT_EQ(QApplication::focusWidget(), confirm);
    FocusRing *ring = shell->focusRing();
    EXPECT_EQ(ring->target(), confirm);
    EXPECT_TRUE(ring->geometry().contains(shownPart(confirm)));
    EXPECT_TRUE(ringIsPainted(ring));
    // Above the dialog layer: the last child of the window, drawn over it.
    EXPECT_EQ(ring->parentWidget()->children().constLast(), ring);
    layer->closeTop(std::nullopt);
    test::settle();
}

// The header's ⋮ menu opened past the window's right edge: it opens under its button, inside the window,
// and its one row has its icon beside its label.
TEST_F(DesktopShellTest, TheMenuOpensInsideTheWindow)
{
    start();
    // A window the screen holds whole: a menu never opens past the screen's edge either.
    const QRect screen = shell->screen()->availableGeometry();
    shell->setGeometry(QRect(screen.topLeft(), QSize(std::min(screen.width(), 760), std::min(screen.height(), 560))));
    test::settle();
    auto *button = findByKey<QToolButton>(shell.get(), QStringLiteral("desk-menu"));
    ASSERT_NE(button, nullptr);
    test::click(button);
    QMenu *menu = shell->header()->menu();
    ASSERT_TRUE(test::spinUntil([&] { return menu->isVisible(); }));
    const QRect window(shell->mapToGlobal(QPoint()), shell->size());
    EXPECT_TRUE(window.contains(menu->geometry())) << menu->geometry().x() << "," << menu->geometry().width();
    EXPECT_EQ(menu->geometry().right(), button->mapToGlobal(QPoint(button->width() - 1, 0)).x());
    QWidget *icon = findByKey(menu, QStringLiteral("desk-menu-exit-icon"));
    QWidget *label = findByKey(menu, QStringLiteral("desk-menu-exit-label"));
    ASSERT_NE(icon, nullptr);
    ASSERT_NE(label, nullptr);
    const QRect iconBox(icon->mapTo(menu, QPoint()), icon->size());
    const QRect labelBox(label->mapTo(menu, QPoint()), label->size());
    EXPECT_LT(iconBox.right(), labelBox.left());
    EXPECT_LE(std::abs(iconBox.center().y() - labelBox.center().y()), 2);
    menu->close();
    // Never past the window's left edge either, however wide the menu.
    EXPECT_EQ(SurfaceHeader::menuPosition(QRect(10, 0, 32, 32), QSize(300, 48), QRect(0, 0, 760, 640)), QPoint(0, 32));
    EXPECT_EQ(SurfaceHeader::menuPosition(QRect(700, 10, 32, 32), QSize(180, 48), QRect(0, 0, 760, 640)),
        QPoint(732 - 180, 42));
}

TEST_F(DesktopShellTest, Screenshots)
{
    start();
    for (const QSize size : { QSize(760, 640), QSize(1440, 900) }) {
        shell->resize(size);
        test::settle();
        const QString path
            = test::grabPng(shell.get(), QStringLiteral("desktop_shell_%1x%2").arg(size.width()).arg(size.height()));
        EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
    }
}

TEST_F(DesktopShellTest, TheShellsTextsFollowTheWindowsLanguage)
{
    dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), R"({"reduceMotion": true})");
    controller = makeController(dirs, clock, telemetry, features);
    QWidget root;
    auto *scope = new LocalizationScope(&root);
    scope->setLocale(AppLocale::fromName("de"));
    auto *languageShell = new DesktopShell(features.with(controller.get()), DesktopShell::ExitApp(), &root);
    test::showAt(&root, QSize(1280, 800));
    const AppLocalizations german = appStringsFor(AppLocale::fromName("de"), {});
    const AppLocalizations english = appStringsFor(AppLocale::fromName("en"), {});
    ASSERT_NE(german.deskRefreshAppData(), english.deskRefreshAppData());
    auto *refresh = findByKey<QToolButton>(languageShell, QStringLiteral("desk-refresh-app-data"));
    ASSERT_NE(refresh, nullptr);
    EXPECT_EQ(refresh->toolTip(), german.deskRefreshAppData());
    EXPECT_EQ(languageShell->header()->props().identity, _identity(german, DesktopSection::home));

    scope->setLocale(AppLocale::fromName("en"));
    test::settle();
    EXPECT_EQ(refresh->toolTip(), english.deskRefreshAppData());
    EXPECT_EQ(languageShell->header()->props().identity, _identity(english, DesktopSection::home));
    ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
}

TEST(LivePingStripView, WhileATestRunsItIsLabelledLoadedInTheAccent)
{
    const AppLocalizations strings = appStringsFor(AppLocale::fromName("en"), {});
    LivePingStrip strip;
    auto *value = findByKey<TextView>(&strip, QStringLiteral("live-ping-value"));
    ASSERT_NE(value, nullptr);
    struct Case {
        LivePingStripProps props;
        QString label;
        QString shown;
        QColor color;
    };
    const Case cases[] = {
        { { std::nullopt, false, QStringLiteral("8.8.8.8"), {} }, strings.deskLivePingLabel(), QStringLiteral("—"),
            LagwardenColors::inkIcon },
        { { std::nullopt, true, QStringLiteral("8.8.8.8"), {} }, strings.deskLivePingLoadedLabel(), QStringLiteral("—"),
            LagwardenColors::accent },
        { { 23.5, false, QStringLiteral("1.1.1.1"), {} }, strings.deskLivePingLabel(), QStringLiteral("24"),
            LagwardenColors::good },
        { { 95.0, true, QStringLiteral("1.1.1.1"), {} }, strings.deskLivePingLoadedLabel(), QStringLiteral("95"),
            LagwardenColors::accent },
        // The loopback or a LAN answers under a millisecond: the hop table's decimals, never "0".
        { { 0.04, false, QStringLiteral("127.0.0.1"), {} }, strings.deskLivePingLabel(), QStringLiteral("0.04"),
            LagwardenColors::good },
        { { 0.004, false, QStringLiteral("127.0.0.1"), {} }, strings.deskLivePingLabel(), QStringLiteral("< 0.01"),
            LagwardenColors::good },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        strip.setProps(c.props);
        EXPECT_EQ(value->text(), c.shown);
        EXPECT_EQ(value->textStyle().color, c.color);
        EXPECT_EQ(strip.color(), c.color);
        const auto texts = strip.findChildren<TextView *>();
        EXPECT_TRUE(
            std::any_of(texts.begin(), texts.end(), [&](const TextView *view) { return view->text() == c.label; }));
        EXPECT_EQ(strip.accessibleName(),
            c.props.latestMs ? strings.deskLivePingSemantics(c.shown.toLongLong()) : strings.deskLivePingTarget());
        EXPECT_EQ(strip.toolTip(), strings.deskLivePingTarget() + QStringLiteral(" · ") + c.props.target);
    }
}

TEST_F(DesktopShellTest, AnOverlaySwitchedOnBehindADialogStaysUnderIt)
{
    start();
    features.shell->requestClose();
    test::settle();
    DialogLayer *layer = DialogLayer::of(shell.get());
    ASSERT_EQ(layer->openCount(), 1);
    features.shell->toggleOverlay();
    test::settle();
    QWidget *overlay = findByKey(shell.get(), QStringLiteral("network-overlay-host"));
    ASSERT_NE(overlay, nullptr);
    // Children are painted in their order: the dialog layer must come after the overlay.
    const QObjectList &order = shell->children();
    EXPECT_LT(order.indexOf(overlay), order.indexOf(layer));
    // The shell's rebuilds while the dialog is open keep it that way.
    features.preferences->setCompactLayout(true);
    shell->resize(1100, 760);
    test::settle();
    EXPECT_LT(shell->children().indexOf(overlay), shell->children().indexOf(layer));
    const QString path = test::grabPng(shell.get(), QStringLiteral("desktop_shell_close_question"));
    EXPECT_TRUE(QFileInfo::exists(path)) << path.toStdString();
}

TEST(RootViewShell, TheRootViewShowsTheShell)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    test::FeatureControllers features;
    const auto owned = makeController(dirs, clock, telemetry, features);
    AppController &controller = *owned;
    const LanguagePreference language(dirs.directories(), clock);
    RootView root(features.with(&controller), nullptr, language);
    test::showAt(&root, QSize(1024, 700));
    const auto shells = root.findChildren<DesktopShell *>();
    ASSERT_EQ(shells.size(), 1);
    EXPECT_TRUE(shells.first()->isVisible());
    EXPECT_EQ(shells.first()->size(), root.size());
    ASSERT_TRUE(test::spinUntil([&] { return !controller.isLoading(); }));
}

} // namespace
} // namespace lagwarden
