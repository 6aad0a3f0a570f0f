#include "ui/desktop/surface_layouts.h"

#include <gtest/gtest.h>

#include "support/screen_test_kit.h"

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

} // namespace
} // namespace lagwarden
