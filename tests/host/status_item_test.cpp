#include "host/app_delegate.h"

#include <QAction>
#include <QCborMap>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "channels/method_channel.h"
#include "host/main_window.h"
#include "host/status_item_icon.h"
#include "support/scripted_host.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

#include "desktop_facilities.h"

namespace lagwarden {
namespace {

const QString tray = QStringLiteral("lagwarden/tray");

// The delegate as launch leaves it, with App's end of the tray channel in the test's hands.
class StatusItemTest : public ::testing::Test {
protected:
    void launch()
    {
        DesktopFacilities facilities = test::desktopFacilities(false);
        facilities.systemTrayAvailable = [] { return true; };
        facilities.beep = [this] { ++beeps; };
        facilities.settingsPath = settingsPath();
        delegate = std::make_unique<AppDelegate>(std::move(facilities));
        delegate->applicationDidFinishLaunching(&window);
    }

    QString settingsPath() const { return folder.filePath(QStringLiteral("host.ini")); }

    QAction *row(const char *key) const
    {
        QAction *action = delegate->statusMenu()->findChild<QAction *>(QLatin1String(key));
        EXPECT_NE(action, nullptr) << key;
        return action;
    }

    // App sends a status snapshot; answers the host's reply.
    QCborValue update(QCborValue status)
    {
        return test::waitFor(app.invokeMethod(QStringLiteral("updateStatus"), std::move(status)));
    }

    QTemporaryDir folder;
    Messenger messenger;
    MainWindow window { messenger.host() };
    MethodChannel app { tray, messenger.app() };
    std::unique_ptr<AppDelegate> delegate;
    int beeps = 0;
};

TEST_F(StatusItemTest, BuildsTheMenuWithItsRowsInOrder)
{
    launch();
    struct Row {
        QString title;
        QKeySequence shortcut;
        bool enabled;
    };
    const std::vector<Row> expected = {
        { QStringLiteral("Waiting for first test"), {}, false },
        { QStringLiteral("Run a quick test to establish a baseline"), {}, false },
        { QString(), {}, true },
        { QStringLiteral("Open Lagwarden"), QKeySequence(Qt::CTRL | Qt::Key_O), true },
        { QString(), {}, true },
        { QStringLiteral("Run Quick Test"), QKeySequence(Qt::CTRL | Qt::Key_T), true },
        { QStringLiteral("Toggle Network Overlay"), {}, true },
        { QStringLiteral("End Active Session"), {}, false },
        { QString(), {}, true },
        { QStringLiteral("Show Latency in Menu Bar"), {}, true },
        { QString(), {}, true },
        { QStringLiteral("Quit Lagwarden"), QKeySequence(Qt::CTRL | Qt::Key_Q), true },
    };
    const QList<QAction *> actions = delegate->statusMenu()->actions();
    ASSERT_EQ(actions.size(), qsizetype(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        QAction *action = actions[qsizetype(i)];
        EXPECT_EQ(action->isSeparator(), expected[i].title.isEmpty());
        EXPECT_EQ(action->text(), expected[i].title);
        EXPECT_EQ(action->shortcut(), expected[i].shortcut);
        EXPECT_EQ(action->isEnabled(), expected[i].enabled);
    }
    EXPECT_TRUE(row("status-show-latency")->isCheckable());
    EXPECT_TRUE(row("status-show-latency")->isChecked()); // no stored preference means yes
    EXPECT_EQ(delegate->statusItem()->contextMenu(), delegate->statusMenu());
    EXPECT_EQ(delegate->statusItem()->toolTip(), QStringLiteral("Lagwarden connection companion"));
    EXPECT_TRUE(delegate->shownMenuBarText().isEmpty());
}

TEST_F(StatusItemTest, AnEmptySnapshotShowsTheFallbacks)
{
    launch();
    update(QCborMap { { QStringLiteral("title"), QStringLiteral("Testing connection…") },
        { QStringLiteral("isTesting"), true }, { QStringLiteral("isSessionActive"), true },
        { QStringLiteral("menuBarText"), QStringLiteral("23 ms") } });
    EXPECT_EQ(update(QCborMap()), QCborValue(nullptr));
    EXPECT_EQ(row("status-health-title")->text(), QStringLiteral("Lagwarden"));
    EXPECT_EQ(row("status-health-detail")->text(), QString());
    EXPECT_EQ(delegate->statusItem()->toolTip(), QStringLiteral("Lagwarden"));
    EXPECT_EQ(row("status-quick-test")->text(), QStringLiteral("Run Quick Test"));
    EXPECT_TRUE(row("status-quick-test")->isEnabled());
    EXPECT_FALSE(row("status-end-session")->isEnabled());
    EXPECT_TRUE(delegate->shownMenuBarText().isEmpty());
    EXPECT_FALSE(row("status-health-title")->isEnabled()); // the information rows stay disabled
}

TEST_F(StatusItemTest, OnlyBooleansCountAsFlags)
{
    launch();
    for (const QCborValue &value : { QCborValue(1), QCborValue(QStringLiteral("true")), QCborValue(nullptr) }) {
        SCOPED_TRACE(value.toDiagnosticNotation().toStdString());
        update(QCborMap { { QStringLiteral("isTesting"), value }, { QStringLiteral("isSessionActive"), value } });
        EXPECT_EQ(row("status-quick-test")->text(), QStringLiteral("Run Quick Test"));
        EXPECT_TRUE(row("status-quick-test")->isEnabled());
        EXPECT_FALSE(row("status-end-session")->isEnabled());
    }
    update(QCborMap { { QStringLiteral("isTesting"), true }, { QStringLiteral("isSessionActive"), true } });
    EXPECT_EQ(row("status-quick-test")->text(), QStringLiteral("Testing Connection…"));
    EXPECT_FALSE(row("status-quick-test")->isEnabled());
    EXPECT_TRUE(row("status-end-session")->isEnabled());
    update(QCborMap { { QStringLiteral("title"), QStringLiteral("Connection healthy") } }); // without the keys
    EXPECT_TRUE(row("status-quick-test")->isEnabled());
    EXPECT_FALSE(row("status-end-session")->isEnabled());
}

TEST_F(StatusItemTest, ShowsTheTextsOfASnapshot)
{
    launch();
    update(QCborMap { { QStringLiteral("title"), QStringLiteral("Gaming & streaming") },
        { QStringLiteral("detail"), QStringLiteral("12 ms latency · ↓95 ↑10 Mbps · bloat A") },
        { QStringLiteral("tooltip"), QStringLiteral("Lagwarden — Gaming & streaming — 12 ms") },
        { QStringLiteral("canOptimize"), true }, { QStringLiteral("menuBarText"), 23 } });
    // A "&" is a character, not the mark of a keyboard mnemonic.
    EXPECT_EQ(row("status-health-title")->iconText(), QStringLiteral("Gaming & streaming"));
    EXPECT_EQ(row("status-health-detail")->text(), QStringLiteral("12 ms latency · ↓95 ↑10 Mbps · bloat A"));
    EXPECT_EQ(delegate->statusItem()->toolTip(), QStringLiteral("Lagwarden — Gaming & streaming — 12 ms"));
    EXPECT_TRUE(delegate->menuBarText().isEmpty()); // a number is no text
}

TEST_F(StatusItemTest, TheLatencyPreferenceShowsOrHidesTheTextAtOnce)
{
    launch();
    const qint64 plainIcon = delegate->statusItem()->icon().cacheKey();
    update(QCborMap { { QStringLiteral("tooltip"), QStringLiteral("Lagwarden — Connection healthy — 9 ms") },
        { QStringLiteral("menuBarText"), QStringLiteral("23 ms") } });
    EXPECT_EQ(delegate->shownMenuBarText(), QStringLiteral("23 ms"));
    // This status area shows no text beside an icon: the text is drawn into it and said in the tooltip.
    EXPECT_NE(delegate->statusItem()->icon().cacheKey(), plainIcon);
    EXPECT_EQ(delegate->statusItem()->toolTip(), QStringLiteral("Lagwarden — Connection healthy — 9 ms\n23 ms"));
    delegate->statusItem()->icon().pixmap(64, 64).save(
        test::testOutputFolder() + QStringLiteral("/status-item-23ms.png"));

    row("status-show-latency")->trigger();
    EXPECT_FALSE(delegate->showsLatencyInMenuBar());
    EXPECT_FALSE(row("status-show-latency")->isChecked());
    EXPECT_TRUE(delegate->shownMenuBarText().isEmpty());
    EXPECT_EQ(delegate->statusItem()->toolTip(), QStringLiteral("Lagwarden — Connection healthy — 9 ms"));
    EXPECT_EQ(QSettings(settingsPath(), QSettings::IniFormat).value(QLatin1String(AppDelegate::showLatencyKey)),
        QVariant(false));
    update(QCborMap { { QStringLiteral("menuBarText"), QStringLiteral("25 ms") } });
    EXPECT_TRUE(delegate->shownMenuBarText().isEmpty());

    row("status-show-latency")->trigger(); // the last text shows without a new snapshot
    EXPECT_TRUE(row("status-show-latency")->isChecked());
    EXPECT_EQ(delegate->shownMenuBarText(), QStringLiteral("25 ms"));
}

TEST_F(StatusItemTest, AStoredPreferenceOfFalseStartsWithoutText)
{
    QSettings(settingsPath(), QSettings::IniFormat).setValue(QLatin1String(AppDelegate::showLatencyKey), false);
    launch();
    EXPECT_FALSE(row("status-show-latency")->isChecked());
    update(QCborMap { { QStringLiteral("menuBarText"), QStringLiteral("23 ms") } });
    EXPECT_EQ(delegate->menuBarText(), QStringLiteral("23 ms"));
    EXPECT_TRUE(delegate->shownMenuBarText().isEmpty());
}

TEST_F(StatusItemTest, RefusesAPayloadThatIsNoMapWithTextKeys)
{
    launch();
    update(QCborMap { { QStringLiteral("title"), QStringLiteral("Connection healthy") } });
    for (const QCborValue &payload : { QCborValue(nullptr), QCborValue(QStringLiteral("title")),
             QCborValue(QCborMap { { QStringLiteral("title"), QStringLiteral("x") }, { 1, 2 } }) }) {
        SCOPED_TRACE(payload.toDiagnosticNotation().toStdString());
        const ChannelError error = test::callFailure(app.invokeMethod(QStringLiteral("updateStatus"), payload));
        EXPECT_EQ(error.failure(), ChannelFailure::errorAnswer);
        EXPECT_EQ(error.code(), QStringLiteral("ERR_INVALID_STATUS"));
        EXPECT_EQ(error.message(), QStringLiteral("Desktop status payload was missing."));
        EXPECT_EQ(error.details(), QCborValue(nullptr));
    }
    EXPECT_EQ(row("status-health-title")->text(), QStringLiteral("Connection healthy"));
    EXPECT_EQ(test::callFailure(app.invokeMethod(QStringLiteral("tray.runQuickTest"))).failure(),
        ChannelFailure::notImplemented);
}

// App's side of the menu actions: answers each method as the test says and records the calls.
QCoro::Task<MethodReply> answerAction(std::shared_ptr<QStringList> calls, MethodCall call)
{
    calls->append(call.method);
    if (call.method == QLatin1String("tray.toggleOverlay"))
        co_return MethodReply::notImplemented();
    if (call.method == QLatin1String("tray.runQuickTest"))
        co_return MethodReply::error(QStringLiteral("ERR_BUSY"), QStringLiteral("a measurement is running"));
    co_return MethodReply::success();
}

TEST_F(StatusItemTest, AnErrorAnswerToAMenuActionBeepsAndBringsTheWindowForward)
{
    launch();
    auto calls = std::make_shared<QStringList>();
    app.setMethodCallHandler([calls](MethodCall call) { return answerAction(calls, std::move(call)); });
    update(QCborMap { { QStringLiteral("isSessionActive"), true } });
    ASSERT_FALSE(window.isVisible());

    row("status-end-session")->trigger(); // success: nothing
    row("status-toggle-overlay")->trigger(); // not implemented: nothing either
    row("status-quick-test")->trigger(); // an error: beep and the window
    // The answers come in order, so once the beep is there the two before it have been handled.
    ASSERT_TRUE(test::spinUntil([&] { return beeps > 0; }));
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(*calls, (QStringList { "tray.endSession", "tray.toggleOverlay", "tray.runQuickTest" }));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(test::spinUntil([&] { return window.isActiveWindow(); }));
}

TEST_F(StatusItemTest, WithoutATrayChannelTheActionsDoNothing)
{
    DesktopFacilities facilities = test::desktopFacilities(false);
    facilities.systemTrayAvailable = [] { return true; };
    facilities.beep = [this] { ++beeps; };
    facilities.settingsPath = settingsPath();
    AppDelegate unlaunched(std::move(facilities));
    unlaunched.runQuickTest();
    unlaunched.toggleOverlay();
    unlaunched.endActiveSession();
    EXPECT_EQ(unlaunched.statusItem(), nullptr);
    EXPECT_EQ(beeps, 0);
}

// The box of the light pixels of an image: the figure's ink, as the plate and the transparent rest are dark.
QRect inkOf(const QImage &image)
{
    QRect ink;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() > 128 && pixel.lightness() > 128)
                ink |= QRect(x, y, 1, 1);
        }
    return ink;
}

TEST(StatusItemIcon, DrawsTheWholeFigureLargeOnADarkPlate)
{
    struct Case {
        const char *text;
        const char *figure;
    };
    const Case cases[] = { { "7 ms", "7" }, { "23 ms", "23" }, { "123 ms", "123" }, { "999 ms", "999" },
        { "1234 ms", "1k" }, { "12500 ms", "12k" }, { "n/a", "n/a" } };
    const int side = statusItemIconSide;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        const QString figure = statusItemFigure(QString::fromLatin1(c.text));
        EXPECT_EQ(figure, QString::fromLatin1(c.figure));
        const QImage icon = statusItemIcon(QString::fromLatin1(c.text)).pixmap(side, side).toImage();
        ASSERT_EQ(icon.size(), QSize(side, side));
        const QRect ink = inkOf(icon);
        ASSERT_FALSE(ink.isEmpty());
        // Nothing touches the edge, where a cut glyph would end.
        EXPECT_TRUE(QRect(1, 1, side - 2, side - 2).contains(ink))
            << ink.x() << "," << ink.y() << " " << ink.width() << "x" << ink.height();
        // The same figure in the same font on a canvas with room to spare: the icon holds all of its ink.
        QImage free(4 * side, 4 * side, QImage::Format_ARGB32_Premultiplied);
        free.fill(Qt::black);
        QPainter painter(&free);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(statusItemFigureFont(figure));
        painter.setPen(Qt::white);
        painter.drawText(QPointF(side, 2 * side), figure);
        painter.end();
        const QRect whole = inkOf(free);
        // Within the spread of antialiasing at another sub-pixel position.
        EXPECT_NEAR(ink.width(), whole.width(), 2);
        EXPECT_NEAR(ink.height(), whole.height(), 2);
        // Digits a third of the image high: still several pixels once a status area scales it down.
        EXPECT_GE(ink.height(), side / 3);
        // The plate behind it is dark and opaque, whatever the panel's colour.
        const QColor plate = icon.pixelColor(side / 2, 2);
        EXPECT_EQ(plate.alpha(), 255);
        EXPECT_LT(plate.lightness(), 40);
    }
}

} // namespace
} // namespace lagwarden
