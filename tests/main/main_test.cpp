#include "main/main.h"

#include <QLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include "main/root_view.h"
#include "support/scripted_host.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

TEST(AppMain, ShowsTheRootViewInTheHostsView)
{
    test::ScriptedHost host;
    QWidget view;
    view.resize(800, 600);
    view.show();
    test::waitFor(main(&host.appMessenger(), &view));

    const auto roots = view.findChildren<RootView *>();
    ASSERT_EQ(roots.size(), 1);
    RootView *root = roots.constFirst();
    EXPECT_EQ(root->objectName(), QStringLiteral("root-view"));
    EXPECT_TRUE(test::spinUntil([&] { return root->isVisible(); })); // shown with the view's next turn
    // It fills the view, edge to edge, and follows its size.
    ASSERT_NE(view.layout(), nullptr);
    EXPECT_EQ(view.layout()->contentsMargins(), QMargins());
    view.resize(900, 700);
    ASSERT_TRUE(test::spinUntil([&] { return root->size() == QSize(900, 700); }));
}

} // namespace
} // namespace lagwarden
