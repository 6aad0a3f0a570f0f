#include "ui/desktop/fix/changes_panel.h"

#include <QApplication>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "state/app_controller.h"
#include "state/fix/optimization_controller.h"
#include "state/settings/updates_controller.h"
#include "state/shell/shell_state.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/screen_test_kit.h"
#include "support/scripted_host.h"
#include "support/stored_change_ledger.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/progress_spinner.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/desktop/shell/changes_chip.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/runtime/dialog_layer.h"
#include "ui/runtime/focus_node.h"
#include "ui/runtime/message_bar.h"
#include "ui/runtime/screen_binding.h"

namespace lagwarden {
namespace {

using test::findByKey;
using test::StoredChangeEntry;

const QString ledgerFile = QStringLiteral("lagwarden/changes.json");

// A could-not-undo entry and the reason it failed with.
StoredChangeEntry failedEntry(const char *key, const char *failure, const char *lastAt = "2026-01-01T10:00:00.000")
{
    return { key, "couldNotUndo", "persistent", R"(["optimizer"])", lastAt,
        std::string(R"(,"failure":")") + failure + "\"" };
}

class ChangesPanelTest : public ::testing::Test {
protected:
    // A controller that has started up over `ledger` as "changes.json".
    void start(const QByteArray &ledger)
    {
        dirs.writeSupportFile(ledgerFile, ledger);
        dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), R"({"reduceMotion": true})");
        test::ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        controller = test::composeControllers(kit.services(), features);
        features.shell->registerTrayChannel(host.appMessenger());
        ASSERT_TRUE(test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) > 0; }));
        test::waitFor(controller->changes().settled());
        test::drainBackgroundWork();
    }

    // The list in a window of its own, as the fix section would hold it.
    ChangesList *showList(std::optional<QString> focusKey = std::nullopt, QSize size = QSize(760, 640))
    {
        window = std::make_unique<QWidget>();
        window->setObjectName(QStringLiteral("window"));
        window->setAutoFillBackground(true);
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, LagwardenColors::background);
        window->setPalette(palette);
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(24, 24, 24, 24);
        auto *list = new ChangesList(features.optimization.get(), std::move(focusKey), window.get());
        column->addWidget(list);
        column->addStretch(1);
        test::showAt(window.get(), size);
        test::settle();
        return list;
    }

    void TearDown() override
    {
        window.reset();
        if (controller)
            test::waitFor(controller->changes().settled());
        test::drainBackgroundWork();
    }

    static QString textOf(const QWidget *root, const QString &key)
    {
        const auto *view = findByKey<TextView>(root, key);
        return view && !view->isHidden() ? view->text() : QString();
    }
    static QStringList buttonLabels(const ChangeRow *row)
    {
        QStringList labels;
        for (const ActionButton *button : row->buttons())
            if (!button->isHidden())
                labels.append(button->labelView()->text());
        return labels;
    }

    test::ScriptedHost host;
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<QWidget> window;
};

TEST_F(ChangesPanelTest, AnEmptyLedgerShowsTheIntroAndTheEmptyText)
{
    start(test::storedChangeLedger(std::vector<StoredChangeEntry> {}));
    ChangesList *list = showList();
    const AppLocalizations strings = appStrings(list);
    EXPECT_EQ(textOf(list, QStringLiteral("changes-intro")), strings.changesIntro());
    EXPECT_EQ(textOf(list, QStringLiteral("changes-empty")), strings.changesEmpty());
    EXPECT_TRUE(list->rows().isEmpty());
    EXPECT_TRUE(findByKey(list, QStringLiteral("changes-undo-all"))->isHidden());
}

TEST_F(ChangesPanelTest, RowsShowEachStateWithItsActionsInTheirOrder)
{
    start(test::storedChangeLedger(std::vector<StoredChangeEntry> {
        { "mac:macos-dns-servers", "undone", "persistent", R"(["aiDoctor"])", "2026-01-01T11:00:00.000",
            R"(,"undoneAt":"2026-01-01T11:00:00.000")" },
        { "mac-fix:connection:Automatic:", "active", "persistent", R"(["betterConnection"])", "2026-01-01T08:00:00.000",
            R"(,"latency":{"before":48.4,"after":31.5})" },
        { "mac-fix:dns:Automatic:USB%2010%2F100%20LAN", "changedSince", "persistent", R"(["optimizer"])",
            "2026-01-01T07:00:00.000", R"(,"current":"9.9.9.9","latency":{"before":22.0,"after":null})" },
        failedEntry("loopback-mtu", "admin_refused", "2026-01-01T06:00:00.000"),
        failedEntry("win:win-rss", "busy", "2026-01-01T09:00:00.000"),
        { "uploadHogs", "active", "session", R"(["boost","autoBoost"])", "2026-01-01T09:30:00.000", "", true },
    }));
    ChangesList *list = showList(std::nullopt, QSize(900, 900));
    const AppLocalizations strings = appStrings(list);

    // Attention first, then in force, then undone; the latest change first within each.
    QStringList order;
    for (const ChangeRow *row : list->rows())
        order.append(row->objectName());
    EXPECT_EQ(order,
        (QStringList { "change-win:win-rss", "change-mac-fix:dns:Automatic:USB%2010%2F100%20LAN", "change-loopback-mtu",
            "change-uploadHogs", "change-mac-fix:connection:Automatic:", "change-mac:macos-dns-servers" }));

    struct Expected {
        const char *key;
        QString name;
        QString status;
        QColor color;
        QString subtitle;
        QString note;
        QStringList buttons;
    };
    const QString by = strings.changesBy(QString());
    const Expected rows[] = {
        { "win:win-rss", QStringLiteral("win-rss"), strings.changesStateCouldNotUndo(), LagwardenColors::attention,
            strings.changesBy(strings.changesSourceOptimizer()), strings.changesFailureOther(QStringLiteral("busy")),
            { strings.changesRetry(), strings.changesKeepOn() } },
        { "mac-fix:dns:Automatic:USB%2010%2F100%20LAN", strings.macFixDnsTitle() + QStringLiteral(" · USB 10/100 LAN"),
            strings.changesStateChangedSince(), LagwardenColors::attention,
            strings.changesBy(strings.changesSourceOptimizer()) + QLatin1Char('\n') + strings.macFixBefore()
                + QStringLiteral(": 22 ") + strings.unitMilliseconds() + QStringLiteral(" · ") + strings.macFixAfter()
                + QStringLiteral(": ") + strings.macFixNoMeasurement(),
            strings.changesChangedSinceNote(), { strings.changesSetBack(), strings.changesForget() } },
        { "loopback-mtu", QStringLiteral("loopback-mtu"), strings.changesStateCouldNotUndo(),
            LagwardenColors::attention, strings.changesBy(strings.changesSourceOptimizer()),
            strings.changesFailureAdmin(), { strings.changesRetryAdmin(), strings.changesKeepOn() } },
        { "uploadHogs", QStringLiteral("uploadHogs"), strings.changesStateActive(), LagwardenColors::accent,
            strings.changesBy(strings.changesSourceBoost() + QStringLiteral(", ") + strings.changesSourceAutoBoost()),
            strings.changesKeptNote(), { strings.changesUndo() } },
        { "mac-fix:connection:Automatic:", strings.changesNameConnection(), strings.changesStateActive(),
            LagwardenColors::accent,
            strings.changesBy(strings.changesSourceBetterConnection()) + QLatin1Char('\n') + strings.macFixBefore()
                + QStringLiteral(": 48 ") + strings.unitMilliseconds() + QStringLiteral(" · ") + strings.macFixAfter()
                + QStringLiteral(": 32 ") + strings.unitMilliseconds(),
            QString(), { strings.changesUndo() } },
        { "mac:macos-dns-servers", strings.aiFixDnsServers(), strings.changesStateUndone(), LagwardenColors::inkLabel,
            strings.changesBy(strings.changesSourceAiDoctor()), QString(), {} },
    };
    for (const Expected &e : rows) {
        SCOPED_TRACE(e.key);
        const ChangeRow *row = list->row(QString::fromLatin1(e.key));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(textOf(row, QStringLiteral("name")), e.name);
        EXPECT_EQ(textOf(row, QStringLiteral("status")), e.status);
        EXPECT_EQ(findByKey<TextView>(row, QStringLiteral("status"))->textStyle().color, e.color);
        EXPECT_EQ(textOf(row, QStringLiteral("subtitle")), e.subtitle);
        EXPECT_EQ(textOf(row, QStringLiteral("note")), e.note);
        EXPECT_EQ(buttonLabels(row), e.buttons);
        EXPECT_FALSE(row->props().focused);
        EXPECT_TRUE(row->ring()->isHidden());
    }
    // Four to undo: the entries in force and those that could not be undone.
    auto *undoAll = findByKey<ActionButton>(list, QStringLiteral("changes-undo-all"));
    ASSERT_NE(undoAll, nullptr);
    EXPECT_FALSE(undoAll->isHidden());
    EXPECT_TRUE(undoAll->isEnabled());
    EXPECT_EQ(undoAll->labelView()->text(), strings.changesUndoAll(4));
    test::grabPng(window.get(), QStringLiteral("changes-list"));
}

TEST_F(ChangesPanelTest, KeepOnAndForgetChangeTheLedger)
{
    start(test::storedChangeLedger(std::vector<StoredChangeEntry> {
        failedEntry("loopback-mtu", "busy"),
        { "mac-fix:dns:Home:Wi-Fi", "changedSince", "persistent", R"(["optimizer"])", "2026-01-01T09:00:00.000",
            R"(,"current":"9.9.9.9")" },
    }));
    ChangesList *list = showList();
    const AppLocalizations strings = appStrings(list);
    test::click(findByKey(list, QStringLiteral("change-loopback-mtu-keep")));
    ASSERT_TRUE(test::spinUntil([&] {
        return textOf(list->row(QStringLiteral("loopback-mtu")), QStringLiteral("note")) == strings.changesKeptNote();
    }));
    EXPECT_EQ(buttonLabels(list->row(QStringLiteral("loopback-mtu"))), QStringList { strings.changesUndo() });
    EXPECT_TRUE(controller->changes().ledger()[QStringLiteral("loopback-mtu")]->kept);

    test::click(findByKey(list, QStringLiteral("change-mac-fix:dns:Home:Wi-Fi-forget")));
    ASSERT_TRUE(test::spinUntil([&] { return list->rows().size() == 1; }));
    EXPECT_EQ(controller->changes().ledger()[QStringLiteral("mac-fix:dns:Home:Wi-Fi")], nullptr);
    test::waitFor(controller->changes().settled());
    EXPECT_FALSE(dirs.readSupportFile(ledgerFile).contains("mac-fix:dns:Home:Wi-Fi"));
}

TEST_F(ChangesPanelTest, ARunningUndoShowsTheRingAndHoldsUndoAll)
{
    start(test::storedChangeLedger(std::vector<StoredChangeEntry> {
        { "uploadHogs", "active", "session", R"(["boost"])" },
        { "mac-fix:connection:Home:", "active" },
    }));
    ChangesList *list = showList();
    auto *binding = list->findChild<ScreenBinding *>();
    ASSERT_NE(binding, nullptr);
    // What the list shows while the undo runs: the controller announces the running key before the undo
    // itself, and the list is drawn then.
    bool seenRunning = false;
    QObject::connect(controller.get(), &AppController::changed, list, [&] {
        if (seenRunning || !controller->changes().undoingKeys().contains(QStringLiteral("uploadHogs")))
            return;
        seenRunning = true;
        binding->refreshNow();
        test::settle();
        const ChangeRow *row = list->row(QStringLiteral("uploadHogs"));
        EXPECT_FALSE(row->ring()->isHidden());
        EXPECT_TRUE(row->ring()->isTurning());
        EXPECT_EQ(row->ring()->sizeHint(), QSize(18, 18));
        EXPECT_TRUE(buttonLabels(row).isEmpty());
        EXPECT_FALSE(findByKey(list, QStringLiteral("changes-undo-all"))->isEnabled());
        EXPECT_FALSE(buttonLabels(list->row(QStringLiteral("mac-fix:connection:Home:"))).isEmpty());
        test::grabPng(window.get(), QStringLiteral("changes-list-undoing"));
    });
    test::click(findByKey(list, QStringLiteral("change-uploadHogs-undo")));
    ASSERT_TRUE(test::spinUntil([&] {
        return textOf(list->row(QStringLiteral("uploadHogs")), QStringLiteral("status"))
            == appStrings(list).changesStateUndone();
    }));
    EXPECT_TRUE(seenRunning);
    EXPECT_TRUE(list->row(QStringLiteral("uploadHogs"))->ring()->isHidden());
    EXPECT_TRUE(findByKey(list, QStringLiteral("changes-undo-all"))->isEnabled());
}

TEST_F(ChangesPanelTest, TheEntryNeedingAttentionTakesTheFocus)
{
    start(test::storedChangeLedger(std::vector<StoredChangeEntry> {
        { "mac-fix:connection:Home:", "active" },
        failedEntry("loopback-mtu", "busy"),
    }));
    const ChangeEntry *first = controller->changes().ledger().firstNeedingAttention();
    ASSERT_NE(first, nullptr);
    ChangesList *list = showList(first->key);
    QApplication::setActiveWindow(window.get());
    const ChangeRow *row = list->row(QStringLiteral("loopback-mtu"));
    EXPECT_TRUE(row->props().focused);
    EXPECT_FALSE(list->row(QStringLiteral("mac-fix:connection:Home:"))->props().focused);
    auto *retry = findByKey<ActionButton>(row, QStringLiteral("change-loopback-mtu-undo"));
    ASSERT_NE(retry, nullptr);
    EXPECT_EQ(list->focusNode()->control(), retry);
    ASSERT_TRUE(test::spinUntil([&] { return retry->hasFocus(); }));
    test::grabPng(window.get(), QStringLiteral("changes-list-focus"));

    // An undone focus entry has no button to take it.
    window.reset();
    ChangesList *again = showList(QStringLiteral("gone"));
    EXPECT_EQ(again->focusNode()->control(), nullptr);
}

TEST_F(ChangesPanelTest, NamesFollowTheKey)
{
    start(test::storedChangeLedger(std::vector<StoredChangeEntry> {}));
    const AppLocalizations strings = appStrings(nullptr);
    const struct {
        const char *key;
        QString name;
    } cases[] = {
        { "mac-fix:connection:Home:", strings.changesNameConnection() },
        { "mac-fix:dns:My%20Place:Thunderbolt%20Ethernet%20%3A%201",
            strings.macFixDnsTitle() + QStringLiteral(" · Thunderbolt Ethernet : 1") },
        { "mac:macos-flush-dns", strings.aiFixFlushDns() },
        { "mac:macos-renew-dhcp", strings.aiFixRenewDhcp() },
        { "mac:macos-dns-servers", strings.aiFixDnsServers() },
        { "mac:macos-delayed-ack", QStringLiteral("macos-delayed-ack") },
        { "win:win-eee", QStringLiteral("win-eee") },
        { "shaper", strings.changesNameShaper() },
        { "uploadHogs", QStringLiteral("uploadHogs") },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        ChangeEntry entry;
        entry.key = QString::fromLatin1(c.key);
        EXPECT_EQ(changeEntryName(strings, *features.optimization, entry), c.name);
    }
}

TEST_F(ChangesPanelTest, UndoAllFromTheListConfirmsAndReportsWhatIsStillOn)
{
    start(test::storedChangeLedger(std::vector<StoredChangeEntry> {
        { "uploadHogs", "active", "session", R"(["boost"])", "2026-01-01T08:00:00.000" },
        { "loopback-mtu", "active", "persistent", R"(["optimizer"])", "2026-01-01T09:00:00.000" },
        { "mac-fix:dns:Home:Wi-Fi", "changedSince", "persistent", R"(["optimizer"])", "2026-01-01T10:00:00.000",
            R"(,"current":"9.9.9.9")" },
    }));
    ChangesList *list = showList();
    const AppLocalizations strings = appStrings(list);
    EXPECT_EQ(findByKey<ActionButton>(list, QStringLiteral("changes-undo-all"))->labelView()->text(),
        strings.changesUndoAll(2));
    test::click(findByKey(list, QStringLiteral("changes-undo-all")));
    DialogLayer *layer = DialogLayer::of(list);
    ASSERT_TRUE(test::spinUntil([&] { return layer->openCount() == 1; }));
    QWidget *dialog = layer->topDialog();
    EXPECT_EQ(dialog->objectName(), QStringLiteral("changes-undo-all"));
    EXPECT_EQ(textOf(dialog, QStringLiteral("changes-undo-all-will-change")), strings.changesUndoAllWillChange());
    EXPECT_EQ(textOf(dialog, QStringLiteral("changes-undo-all-entry-uploadHogs")), QStringLiteral("•  uploadHogs"));
    EXPECT_EQ(textOf(dialog, QStringLiteral("changes-undo-all-entry-loopback-mtu")), QStringLiteral("•  loopback-mtu"));
    EXPECT_EQ(textOf(dialog, QStringLiteral("changes-undo-all-skipped")), strings.changesUndoAllSkipped());
    EXPECT_EQ(textOf(dialog, QStringLiteral("changes-undo-all-skipped-mac-fix:dns:Home:Wi-Fi")),
        QStringLiteral("•  ") + strings.macFixDnsTitle() + QStringLiteral(" · Wi-Fi"));
    test::grabPng(window.get(), QStringLiteral("changes-undo-all-dialog"));

    // Cancel changes nothing.
    test::click(findByKey(dialog, QStringLiteral("changes-undo-all-cancel")));
    ASSERT_TRUE(test::spinUntil([&] { return layer->openCount() == 0; }));
    EXPECT_EQ(controller->changes().ledger()[QStringLiteral("uploadHogs")]->status, ChangeStatus::active);

    test::click(findByKey(list, QStringLiteral("changes-undo-all")));
    ASSERT_TRUE(test::spinUntil([&] { return layer->openCount() == 1; }));
    test::click(findByKey(layer->topDialog(), QStringLiteral("changes-undo-all-confirm")));
    MessageBar *bar = MessageBar::of(list);
    ASSERT_TRUE(test::spinUntil([&] { return bar->isShowing(); }));
    // The session is undone; the other platform's entry could not be, and the changed one was left alone.
    EXPECT_EQ(bar->text(), strings.changesUndoAllResult(1, 1));
    EXPECT_EQ(controller->changes().ledger()[QStringLiteral("uploadHogs")]->status, ChangeStatus::undone);
    EXPECT_EQ(controller->changes().ledger()[QStringLiteral("loopback-mtu")]->status, ChangeStatus::couldNotUndo);
    EXPECT_EQ(
        controller->changes().ledger()[QStringLiteral("mac-fix:dns:Home:Wi-Fi")]->status, ChangeStatus::changedSince);
}

class ChangesShellTest : public ChangesPanelTest {
protected:
    void showShell(QSize size = QSize(1280, 800))
    {
        shell = std::make_unique<DesktopShell>(features.with(controller.get()), DesktopShell::ExitApp());
        test::showAt(shell.get(), size);
        test::settle();
    }
    void TearDown() override
    {
        shell.reset();
        ChangesPanelTest::TearDown();
    }
    std::unique_ptr<DesktopShell> shell;
};

TEST_F(ChangesShellTest, TheTraysUndoAllAsksTheShellWhichUndoesAndReports)
{
    start(test::storedChangeLedger(std::vector<StoredChangeEntry> {
        { "uploadHogs", "active", "session", R"(["boost"])" },
        { "mac-fix:connection:Home:", "active" },
        { "mac:macos-dns-servers", "undone" },
    }));
    showShell();
    const AppLocalizations strings = appStrings(shell.get());
    EXPECT_EQ(test::waitFor(host.invoke(QStringLiteral("lagwarden/tray"), QStringLiteral("tray.undoAllChanges"))),
        QCborValue(nullptr));
    // Taken at once, asked after the next frame.
    EXPECT_FALSE(controller->changes().undoAllRequested());
    DialogLayer *layer = DialogLayer::of(shell.get());
    ASSERT_TRUE(test::spinUntil([&] { return layer->openCount() == 1; }));
    QWidget *dialog = layer->topDialog();
    EXPECT_EQ(dialog->objectName(), QStringLiteral("changes-undo-all"));
    EXPECT_EQ(textOf(dialog, QStringLiteral("changes-undo-all-entry-mac-fix:connection:Home:")),
        QStringLiteral("•  ") + strings.changesNameConnection());
    EXPECT_EQ(findByKey(dialog, QStringLiteral("changes-undo-all-skipped")), nullptr);
    test::grabPng(shell.get(), QStringLiteral("changes-undo-all-from-tray"));

    test::click(findByKey(dialog, QStringLiteral("changes-undo-all-confirm")));
    MessageBar *bar = MessageBar::of(shell.get());
    ASSERT_TRUE(test::spinUntil([&] { return bar->isShowing(); }));
    // The connection order is undone through the macOS services, which this build lacks: still on.
    EXPECT_EQ(bar->text(), strings.changesUndoAllResult(1, 1));
    EXPECT_EQ(layer->openCount(), 0);
    const auto *event = telemetry.lastEvent(QLatin1String("changes.undo"));
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->properties.value("scope", ""), "all");
    EXPECT_EQ(event->properties.value("result", ""), "partial");
}

TEST_F(ChangesShellTest, WithNothingToUndoTheShellSaysSo)
{
    start(test::storedChangeLedger(std::vector<StoredChangeEntry> {
        { "mac-fix:dns:Home:Wi-Fi", "changedSince", "persistent", R"(["optimizer"])", "2026-01-01T10:00:00.000",
            R"(,"current":"9.9.9.9")" },
        { "mac:macos-dns-servers", "undone" },
    }));
    showShell();
    controller->changes().requestUndoAll();
    DialogLayer *layer = DialogLayer::of(shell.get());
    ASSERT_TRUE(test::spinUntil([&] { return layer->openCount() == 1; }));
    QWidget *dialog = layer->topDialog();
    EXPECT_EQ(dialog->objectName(), QStringLiteral("changes-nothing-to-undo"));
    const AppLocalizations strings = appStrings(shell.get());
    EXPECT_EQ(textOf(dialog, QStringLiteral("dialog-message")), strings.changesNothingToUndo());
    auto *ok = findByKey<ActionButton>(dialog, QStringLiteral("changes-nothing-to-undo-ok"));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->labelView()->text(), QStringLiteral("OK"));
    test::click(ok);
    ASSERT_TRUE(test::spinUntil([&] { return layer->openCount() == 0; }));
    EXPECT_EQ(telemetry.eventCount(QLatin1String("changes.undo")), 0);
}

TEST_F(ChangesShellTest, TheChipCountsWhatIsInForceAndWarnsOfAttention)
{
    struct Case {
        const char *name;
        std::vector<StoredChangeEntry> entries;
        bool shown;
        int count;
        bool attention;
    };
    const Case cases[] = {
        { "nothing in force", { { "mac:macos-dns-servers", "undone" } }, false, 0, false },
        { "two in force", { { "a", "active" }, { "b", "active" }, { "c", "undone" } }, true, 2, false },
        { "one could not be undone", { failedEntry("a", "busy") }, true, 1, true },
        { "changed since",
            { { "a", "active" },
                { "b", "changedSince", "persistent", R"(["optimizer"])", "2026-01-01T10:00:00.000",
                    R"(,"current":"x")" } },
            true, 1, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        shell.reset();
        if (controller)
            test::waitFor(controller->changes().settled());
        controller.reset();
        start(test::storedChangeLedger(c.entries));
        showShell();
        auto *chip = findByKey<ChangesChip>(shell.get(), QStringLiteral("changes-chip"));
        ASSERT_NE(chip, nullptr);
        EXPECT_EQ(!chip->isHidden(), c.shown);
        if (!c.shown)
            continue;
        const AppLocalizations strings = appStrings(shell.get());
        const QString full = c.attention ? strings.changesChipAttention(c.count) : strings.changesChipActive(c.count);
        EXPECT_EQ(chip->shownText().full, full);
        EXPECT_EQ(chip->shownText().color, c.attention ? LagwardenColors::attention : LagwardenColors::accent);
        EXPECT_EQ(chip->toolTip(), full);
        if (c.attention)
            test::grabPng(shell.get(), QStringLiteral("changes-chip-attention"));
        // A tap opens the fix section at its change list.
        test::click(chip);
        ASSERT_NE(shell->target(), nullptr);
        EXPECT_EQ(*shell->target(), (DesktopTarget { DesktopSection::fix, DesktopPanel::changes }));
    }
}

} // namespace
} // namespace lagwarden
