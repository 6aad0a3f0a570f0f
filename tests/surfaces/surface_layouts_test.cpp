#include "ui/desktop/surface_layouts.h"

#include <functional>

#include <gtest/gtest.h>

#include "support/screen_test_kit.h"
#include "ui/design_system/panels/surface_panel.h"

namespace lagwarden {
namespace {

TEST(HeroLayoutWidget, SideBySideFrom1240AndStackedBelowIt)
{
    const struct {
        int width;
        bool compact;
        bool sideBySide;
        int gap;
    } cases[] = {
        { 1240, false, true, 0 },
        { 1239, false, false, 18 },
        { 1239, true, false, 14 },
        { 700, false, false, 18 },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.width);
        HeroLayout hero;
        auto *text = new QWidget;
        auto *figures = new QWidget;
        text->setFixedHeight(120);
        figures->setFixedHeight(80);
        hero.setViews(text, figures, c.compact);
        test::showAt(&hero, QSize(c.width, 400));
        EXPECT_EQ(text->pos(), QPoint(0, 0));
        if (c.sideBySide) {
            EXPECT_EQ(figures->y(), 0);
            EXPECT_GT(figures->x(), text->geometry().right());
            EXPECT_EQ(hero.heightForWidth(c.width), 120);
        } else {
            EXPECT_EQ(figures->geometry(), QRect(0, 120 + c.gap, c.width, 80));
            EXPECT_EQ(hero.heightForWidth(c.width), 120 + c.gap + 80);
        }
    }
}

TEST(ViewStackWidget, LeavesOutTheViewsNoLongerGiven)
{
    ViewStack stack;
    auto *first = new QWidget;
    auto *second = new QWidget;
    first->setFixedHeight(30);
    second->setFixedHeight(20);
    stack.setViews({ { first, 0 }, { second, 6 } });
    test::showAt(&stack, QSize(300, 100));
    EXPECT_EQ(second->geometry(), QRect(0, 36, 300, 20));
    EXPECT_EQ(stack.heightForWidth(300), 56);

    stack.setViews({ { second, 6 } });
    test::settle();
    EXPECT_FALSE(first->isVisible());
    EXPECT_EQ(first->parentWidget(), &stack); // hidden, kept for a later refresh
    EXPECT_EQ(second->geometry(), QRect(0, 0, 300, 20));
    EXPECT_EQ(stack.heightForWidth(300), 20);
}

// A view that moves from one container to another stays shown there, whichever of the two refreshes first:
// the one it left no longer holds it and leaves it alone (a screen's first row moves into a column of its
// own and back as the rows change).
TEST(ViewsMovingBetweenContainers, StayShownWhereTheyWentInEitherOrder)
{
    const struct {
        const char *name;
        bool fromStack; // a stack's row into a panel's slot, else back
        bool newContainerFirst;
    } cases[] = {
        { "stack to panel, panel first", true, true },
        { "stack to panel, stack first", true, false },
        { "panel to stack, stack first", false, true },
        { "panel to stack, panel first", false, false },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QWidget screen;
        auto *stack = new ViewStack(&screen);
        auto *panel = new SurfacePanel(&screen);
        auto *moving = new QWidget;
        auto *other = new QWidget;
        moving->setFixedHeight(30);
        other->setFixedHeight(20);
        const std::function<void(bool)> inStack = [&](bool withMoving) {
            stack->setViews(withMoving ? QList<std::pair<QWidget *, int>> { { other, 0 }, { moving, 6 } }
                                       : QList<std::pair<QWidget *, int>> { { other, 0 } });
        };
        const std::function<void(bool)> inPanel = [&](bool withMoving) {
            panel->setProps({ QStringLiteral("panel"), withMoving ? moving : nullptr, std::nullopt, std::nullopt,
                nullptr, QMargins() });
        };
        // The container the view leaves, and the one it goes to.
        const std::function<void(bool)> &left = c.fromStack ? inStack : inPanel;
        const std::function<void(bool)> &entered = c.fromStack ? inPanel : inStack;
        left(true);
        entered(false);
        test::showAt(&screen, QSize(300, 200));
        ASSERT_TRUE(moving->isVisibleTo(&screen));

        if (c.newContainerFirst) {
            entered(true);
            left(false);
        } else {
            left(false);
            entered(true);
        }
        test::settle();
        EXPECT_EQ(moving->parentWidget(), c.fromStack ? static_cast<QWidget *>(panel) : stack);
        EXPECT_TRUE(moving->isVisibleTo(&screen));
        EXPECT_GT(moving->height(), 0);
        EXPECT_TRUE(other->isVisibleTo(&screen));
    }
}

} // namespace
} // namespace lagwarden
