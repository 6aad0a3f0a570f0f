#include <QApplication>
#include <QComboBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include "support/screen_test_kit.h"
#include "ui/design_system/layout/surface_body.h"

namespace lagwarden {
namespace {

// A page taller than its window: a control at the top, a field in the middle, a button at the end.
struct TallPage {
    TallPage()
    {
        top->setObjectName(QStringLiteral("top"));
        field->setObjectName(QStringLiteral("field"));
        field->addItems({ QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") });
        end->setObjectName(QStringLiteral("end"));
        for (QWidget *filler : { fillerA, fillerB })
            filler->setMinimumHeight(600);
        body.setProps({ QStringLiteral("page"),
            { { top, std::nullopt }, { fillerA, std::nullopt }, { field, std::nullopt }, { fillerB, std::nullopt },
                { end, std::nullopt } },
            false });
        test::showAt(&body, QSize(400, 300));
        body.activateWindow();
        test::settle();
    }

    int position() const { return body.verticalScrollBar()->value(); }

    // Whether the widget took the wheel; one it leaves unaccepted goes on to the page around it.
    bool wheelOver(QWidget *widget)
    {
        const QPoint at = widget->rect().center();
        QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
            Qt::NoScrollPhase, false);
        QApplication::sendEvent(widget, &wheel);
        return wheel.isAccepted();
    }

    SurfaceBody body;
    QPushButton *top = new QPushButton(QStringLiteral("Run again"), &body);
    QWidget *fillerA = new QWidget(&body);
    QComboBox *field = new QComboBox(&body);
    QWidget *fillerB = new QWidget(&body);
    QPushButton *end = new QPushButton(QStringLiteral("End"), &body);
};

// A run hides or disables the button that started it while it has the focus: the focus moves on, and
// the page must stay where the user is reading, not jump to the control that took the focus.
TEST(PageScrolling, StaysPutWhenTheFocusedControlGoesAway)
{
    for (const bool hides : { true, false }) {
        SCOPED_TRACE(hides ? "hidden" : "disabled");
        TallPage page;
        page.top->setFocus();
        ASSERT_TRUE(page.top->hasFocus());
        if (hides)
            page.top->hide();
        else
            page.top->setEnabled(false);
        test::settle();
        EXPECT_EQ(page.position(), 0);
    }
}

TEST(PageScrolling, TabStillBringsTheFocusedControlIntoView)
{
    TallPage page;
    page.top->setFocus();
    QTest::keyClick(page.top, Qt::Key_Tab);
    test::settle();
    ASSERT_TRUE(page.field->hasFocus());
    EXPECT_GT(page.position(), 0);
    const QRect seen(page.field->mapTo(page.body.viewport(), QPoint()), page.field->size());
    EXPECT_TRUE(page.body.viewport()->rect().contains(seen));
}

// Scrolling a page with the pointer passing over a field leaves the wheel to the page; the field's value
// changes with the wheel only once the user has focused it.
TEST(PageScrolling, FieldsTakeTheWheelOnlyOnceFocused)
{
    TallPage page;
    page.body.verticalScrollBar()->setValue(500);
    test::settle();
    ASSERT_TRUE(page.field->isVisible());
    EXPECT_FALSE(page.wheelOver(page.field));
    EXPECT_EQ(page.field->currentIndex(), 0);
    EXPECT_FALSE(page.field->hasFocus());

    page.field->setFocus();
    EXPECT_TRUE(page.wheelOver(page.field));
    EXPECT_EQ(page.field->currentIndex(), 1);
}

} // namespace
} // namespace lagwarden
