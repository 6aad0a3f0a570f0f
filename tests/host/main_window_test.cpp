#include "host/main_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include "channels/messenger.h"
#include "host/plugins/plugin_registry.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

TEST(MainWindow, IsTitledAndCannotBeMadeSmallerThanItsMinimum)
{
    Messenger messenger;
    MainWindow window(messenger.host());
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Lagwarden"));
    window.show();
    window.resize(500, 400);
    EXPECT_GE(window.width(), 760);
    EXPECT_GE(window.height(), 640);
    window.resize(759, 900);
    EXPECT_EQ(window.size(), QSize(760, 900));
}

TEST(MainWindow, HoldsAppsViewWithoutChangingItsOwnSize)
{
    Messenger messenger;
    MainWindow window(messenger.host());
    EXPECT_EQ(window.centralWidget(), window.appView());
    EXPECT_EQ(window.appView()->objectName(), QStringLiteral("app-view"));
    EXPECT_EQ(window.size(), QSize(1200, 800));
    window.show();
    EXPECT_EQ(window.size(), QSize(1200, 800));
}

// The application menu is made after the window's first frame, for a shown window and for one never shown
// alike, and holds the window's quit action.
TEST(MainWindow, MakesItsApplicationMenuAfterTheFirstFrame)
{
    for (const bool shown : { true, false }) {
        SCOPED_TRACE(shown ? "shown" : "never shown");
        Messenger messenger;
        MainWindow window(messenger.host());
        EXPECT_EQ(window.applicationMenuBar(), nullptr);
        if (shown)
            window.show();
        ASSERT_TRUE(test::spinUntil([&] { return window.applicationMenuBar() != nullptr; }));
        const QList<QAction *> menus = window.applicationMenuBar()->actions();
        ASSERT_EQ(menus.size(), 1);
        EXPECT_EQ(menus.front()->text(), QStringLiteral("Lagwarden"));
        ASSERT_NE(menus.front()->menu(), nullptr);
        auto *quit = window.findChild<QAction *>(QStringLiteral("quit-lagwarden"));
        EXPECT_EQ(menus.front()->menu()->actions(), QList<QAction *> { quit });
    }
}

TEST(MainWindow, RegistersThePlatformPluginsInOrder)
{
    Messenger messenger;
    MainWindow window(messenger.host());
    EXPECT_EQ(window.plugins().keys(),
        (QStringList { QStringLiteral("file_picking"), QStringLiteral("push_messaging_core"),
            QStringLiteral("push_messaging"), QStringLiteral("secure_storage"), QStringLiteral("review_prompt"),
            QStringLiteral("package_info"), QStringLiteral("sharing"), QStringLiteral("url_opening"),
            QStringLiteral("web_view") }));
}

} // namespace
} // namespace lagwarden
