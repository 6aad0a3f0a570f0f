#include <memory>

#include <QScrollBar>
#include <QSet>
#include <QStyle>
#include <QWidget>

#include <gtest/gtest.h>

#include "support/screen_test_kit.h"
#include "ui/design_system/layout/layout_rules.h"
#include "ui/design_system/layout/surface_body.h"
#include "ui/design_system/layout/surface_hero_columns.h"
#include "ui/design_system/layout/surface_rule.h"
#include "ui/design_system/panels/dashed_placeholder.h"
#include "ui/design_system/panels/detail_block.h"
#include "ui/design_system/panels/detail_row.h"
#include "ui/design_system/panels/metric_row.h"
#include "ui/design_system/panels/surface_panel.h"
#include "ui/design_system/text/text_view.h"

namespace lagwarden {
namespace {

// A child that would like a known height and may be made taller.
class Block : public QWidget {
public:
    Block(QWidget *parent, int height)
        : QWidget(parent)
        , _height(height)
    {
    }
    QSize sizeHint() const override { return QSize(40, _height); }

private:
    int _height;
};

QWidget *block(QWidget *parent, int height, const QString &key)
{
    auto *widget = new Block(parent, height);
    widget->setObjectName(key);
    return widget;
}

QList<QWidget *> blocks(QWidget *parent, int count, int height = 40)
{
    QList<QWidget *> list;
    for (int i = 0; i < count; ++i)
        list.append(block(parent, height, QStringLiteral("b%1").arg(i)));
    return list;
}

// Distinct top edges of the visible children, top to bottom: the number of lines.
int lineCount(const QList<QWidget *> &children)
{
    QSet<int> tops;
    for (const QWidget *child : children)
        tops.insert(child->geometry().top());
    return int(tops.size());
}

TEST(MetricRowRules, ColumnsPerLineAtEachBreakpoint)
{
    struct Case {
        double width;
        int columns;
    };
    const Case cases[] = { { 1180, 5 }, { 1179, 3 }, { 820, 3 }, { 819, 2 }, { 400, 2 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(metricRowColumns(c.width, 5), c.columns);
    }
}

TEST(MetricRowRules, LinesKeepColumnsAlignedAndMoveTheLeadChild)
{
    using Line = std::vector<std::optional<int>>;
    EXPECT_EQ(metricRowLines(1180, 5, std::nullopt), (std::vector<Line> { { 0, 1, 2, 3, 4 } }));
    EXPECT_EQ(metricRowLines(1000, 5, std::nullopt), (std::vector<Line> { { 0, 1, 2 }, { 3, 4, std::nullopt } }));
    EXPECT_EQ(metricRowLines(800, 5, std::nullopt), (std::vector<Line> { { 0, 1 }, { 2, 3 }, { 4, std::nullopt } }));
    EXPECT_EQ(metricRowLines(1000, 5, 4), (std::vector<Line> { { 4, 0, 1 }, { 2, 3, std::nullopt } }));
    // A lead child already in the first line, or out of range, moves nothing.
    EXPECT_EQ(metricRowLines(1000, 5, 1), (std::vector<Line> { { 0, 1, 2 }, { 3, 4, std::nullopt } }));
    EXPECT_EQ(metricRowLines(1000, 5, 7), (std::vector<Line> { { 0, 1, 2 }, { 3, 4, std::nullopt } }));
    EXPECT_TRUE(metricRowLines(1000, 0, std::nullopt).empty());
}

TEST(MetricRowWidget, LaysOutAtTheWidthItIsGiven)
{
    struct Case {
        int width;
        int lines;
    };
    // Just above and below each breakpoint; two-column lines from 819 down.
    const Case cases[] = { { 1181, 1 }, { 1180, 1 }, { 1179, 2 }, { 821, 2 }, { 820, 2 }, { 819, 3 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        MetricRow row;
        const QList<QWidget *> children = blocks(nullptr, 5);
        row.setProps({ QStringLiteral("metrics"), children, false, std::nullopt });
        test::showAt(&row, QSize(c.width, 400));
        EXPECT_EQ(lineCount(children), c.lines);
        // Columns are equal shares with the 16 px half gap between them.
        const int columns = metricRowColumns(c.width, 5);
        const double share = (c.width - 16.0 * (columns - 1)) / columns;
        EXPECT_NEAR(children[0]->width(), share, 1.0);
        EXPECT_EQ(row.objectName(), QStringLiteral("metrics"));
    }
}

TEST(MetricRowWidget, LeadChildComesFirstAndLinesAreSpacedByDensity)
{
    MetricRow metrics;
    MetricRow *row = &metrics;
    const QList<QWidget *> children = blocks(nullptr, 5);
    row->setProps({ QString(), children, false, 4 });
    test::showAt(row, QSize(1000, 400));
    EXPECT_EQ(children[4]->geometry().topLeft(), QPoint(0, 0));
    EXPECT_EQ(children[0]->geometry().top(), 0);
    EXPECT_EQ(children[2]->geometry().top(), 40 + 18);
    EXPECT_EQ(row->heightForWidth(1000), 40 + 18 + 40);
    row->setProps({ QString(), children, true, 4 });
    test::settle();
    EXPECT_EQ(children[2]->geometry().top(), 40 + 14);
    // Compact: a 12 px gap between columns.
    EXPECT_NEAR(children[0]->geometry().left() - children[4]->geometry().right() - 1, 12, 1);
}

TEST(DetailRowRules, ItemsPerLineAndShares)
{
    struct Case {
        double width;
        int perLine;
    };
    const Case cases[] = { { 1100, 3 }, { 1099, 2 }, { 760, 2 }, { 759, 1 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(detailRowItemsPerLine(c.width, 3), c.perLine);
    }
    EXPECT_EQ(detailRowShare({ 1.4, 1.0 }, 0), 140);
    EXPECT_EQ(detailRowShare({ 1.4, 1.0 }, 1), 100);
    EXPECT_EQ(detailRowShare({ 1.4, 1.0 }, 2), 100);
}

TEST(DetailRowWidget, SharesTheWidthByFlexAndStacksWhenNarrow)
{
    DetailRow details;
    DetailRow *row = &details;
    QList<QWidget *> children { block(nullptr, 40, "a"), block(nullptr, 60, "b"), block(nullptr, 50, "c") };
    row->setProps({ QStringLiteral("details"), children, { 1.4, 1.0, 1.0 }, false });

    // 1200: one line, 140 : 100 : 100 of the width left after two gaps of 16 + 1 + 16.
    test::showAt(row, QSize(1200, 400));
    const double free = 1200 - 2 * 33;
    EXPECT_NEAR(children[0]->width(), free * 140 / 340, 1.0);
    EXPECT_NEAR(children[1]->width(), free * 100 / 340, 1.0);
    EXPECT_EQ(lineCount(children), 1);
    EXPECT_EQ(children[0]->height(), 60); // a line is as tall as its tallest item
    EXPECT_EQ(children[2]->height(), 60);

    // 1099: two lines; the first shares 140 : 100, the third block takes the whole second line.
    // (Its own height, 50, is all the second line needs.)
    row->resize(1099, 400);
    test::settle();
    EXPECT_EQ(lineCount(children), 2);
    EXPECT_NEAR(children[0]->width(), (1099 - 33) * 140.0 / 240, 1.0);
    EXPECT_EQ(children[2]->width(), 1099);
    EXPECT_EQ(children[2]->geometry().top(), 60 + 16 + 1 + 16);

    // 759: stacked, full width, rules between them with half gaps.
    row->resize(759, 400);
    test::settle();
    EXPECT_EQ(lineCount(children), 3);
    for (const QWidget *child : children)
        EXPECT_EQ(child->width(), 759);
    int rules = 0;
    for (const SurfaceRule *rule : row->findChildren<SurfaceRule *>())
        rules += rule->isVisible() ? 1 : 0;
    EXPECT_EQ(rules, 2);
    int dividers = 0;
    for (const SurfaceDivider *divider : row->findChildren<SurfaceDivider *>())
        dividers += divider->isVisible() ? 1 : 0;
    EXPECT_EQ(dividers, 0);
}

TEST(SurfaceHeroColumnsRules, FlexesChangeAt2000)
{
    const HeroColumns narrow = heroColumns(1999);
    EXPECT_NEAR(narrow.left.width, (1999 - 32) * 3.0 / 5, 1e-9);
    EXPECT_NEAR(narrow.right.x - (narrow.left.x + narrow.left.width), 32, 1e-9);
    const HeroColumns wide = heroColumns(2000);
    EXPECT_NEAR(wide.left.width, 800, 1e-9);
    EXPECT_NEAR(wide.right.x, 1200, 1e-9);
    EXPECT_NEAR(wide.right.width, 800, 1e-9);

    QWidget host;
    auto *left = block(&host, 100, "left");
    auto *right = block(&host, 150, "right");
    SurfaceHeroColumns hero({ QStringLiteral("hero"), left, right });
    test::showAt(&hero, QSize(2000, 300));
    EXPECT_EQ(left->geometry(), QRect(0, 0, 800, 100));
    EXPECT_EQ(right->geometry(), QRect(1200, 0, 800, 150));
    hero.resize(1999, 300);
    test::settle();
    EXPECT_NEAR(left->width(), (1999 - 32) * 3.0 / 5, 1.0);
    EXPECT_EQ(hero.heightForWidth(1999), 150);
}

TEST(SurfaceBodyWidget, RulesStandOnlyBetweenRowsWithTheRowGap)
{
    QWidget host;
    QList<QWidget *> rows = blocks(&host, 3, 50);
    SurfaceBody body;
    body.setProps(
        { QStringLiteral("body"), { { rows[0], std::nullopt }, { rows[1], 0.0 }, { rows[2], 220.0 } }, false });
    test::showAt(&body, QSize(800, 1200));
    // The scroll bar's room stays free beside the content while the bar is not needed.
    const int bar = body.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, body.verticalScrollBar());
    EXPECT_EQ(rows[0]->geometry(), QRect(22, 22, 800 - 44 - bar, 50));
    EXPECT_EQ(rows[1]->geometry().top(), 22 + 50 + 18 + 1 + 18);
    // A minimum height of 0 is none; 220 makes the row at least that tall.
    EXPECT_EQ(rows[1]->height(), 50);
    EXPECT_GE(rows[2]->height(), 220);
    int rules = 0;
    for (const SurfaceRule *rule : body.findChildren<SurfaceRule *>())
        if (rule->isVisible()) {
            ++rules;
            EXPECT_EQ(rule->height(), 1);
        }
    EXPECT_EQ(rules, 2);

    // Compact: 16 px padding and a 14 px gap. One row: no rule.
    body.setProps({ QStringLiteral("body"), { { rows[0], std::nullopt } }, true });
    test::settle();
    EXPECT_EQ(rows[0]->geometry().topLeft(), QPoint(16, 16));
    EXPECT_FALSE(rows[1]->isVisible()); // left out: hidden, not deleted
    rules = 0;
    for (const SurfaceRule *rule : body.findChildren<SurfaceRule *>())
        rules += rule->isVisible() ? 1 : 0;
    EXPECT_EQ(rules, 0);
    // The body's content is at least as tall as the body.
    EXPECT_GE(body.widget()->height(), body.viewport()->height());
}

TEST(SurfaceBodyWidget, RowsKeepTheirWidgetsAcrossRefreshes)
{
    QWidget host;
    QList<QWidget *> rows = blocks(&host, 2, 50);
    SurfaceBody body;
    body.setProps({ QString(), { { rows[0], std::nullopt }, { rows[1], std::nullopt } }, false });
    test::showAt(&body, QSize(600, 400));
    rows[1]->setFocusPolicy(Qt::StrongFocus);
    rows[1]->setFocus();
    body.setProps({ QString(), { { rows[0], std::nullopt }, { rows[1], 120.0 } }, false });
    test::settle();
    EXPECT_EQ(rows[1]->parentWidget(), body.widget());
    EXPECT_EQ(rows[1]->height(), 120);
}

// During the diagnostics the page grew past the window, the scroll bar appeared and every card narrowed,
// then widened again when it went: the content keeps one width either way.
TEST(SurfaceBodyWidget, RowsKeepTheirWidthAsTheScrollBarComesAndGoes)
{
    QWidget host;
    auto *row = block(&host, 100, QStringLiteral("row"));
    SurfaceBody body;
    body.setProps({ QString(), { { row, std::nullopt } }, false });
    test::showAt(&body, QSize(600, 400));
    ASSERT_FALSE(body.verticalScrollBar()->isVisible());
    const int width = row->width();
    static_cast<Block *>(row)->setFixedHeight(900);
    row->updateGeometry();
    test::settle();
    ASSERT_TRUE(body.verticalScrollBar()->isVisible());
    EXPECT_EQ(row->width(), width);
    static_cast<Block *>(row)->setFixedHeight(100);
    row->updateGeometry();
    test::settle();
    ASSERT_FALSE(body.verticalScrollBar()->isVisible());
    EXPECT_EQ(row->width(), width);
}

TEST(SurfacePanelWidget, HeaderWithMetaOnlyAndFooterUnderARule)
{
    QWidget host;
    auto *child = block(&host, 80, "child");
    auto *footer = block(&host, 20, "footer");
    SurfacePanel panel(
        { QStringLiteral("panel"), child, std::nullopt, QStringLiteral("3 TESTS"), footer, QMargins(16, 16, 16, 16) });
    test::showAt(&panel, QSize(500, 400));
    auto *meta = test::findByKey<TextView>(&panel, QStringLiteral("meta"));
    ASSERT_NE(meta, nullptr);
    EXPECT_TRUE(meta->isVisible());
    EXPECT_FALSE(test::findByKey(&panel, QStringLiteral("title"))->isVisible());
    EXPECT_EQ(meta->geometry().right(), 500 - 16 - 1); // at the right of an empty header
    const int header = meta->height();
    EXPECT_EQ(child->geometry(), QRect(16, 16 + header + 14, 500 - 32, 80));
    EXPECT_EQ(footer->geometry().top(), child->geometry().bottom() + 1 + 14 + 1 + 12);
    EXPECT_EQ(panel.heightForWidth(500), footer->geometry().bottom() + 1 + 16);

    // Without title and meta there is no header.
    panel.setProps({ QStringLiteral("panel"), child, std::nullopt, std::nullopt, nullptr, QMargins(12, 12, 12, 12) });
    test::settle();
    EXPECT_EQ(child->geometry().topLeft(), QPoint(12, 12));
    EXPECT_FALSE(footer->isVisible());
}

TEST(DetailBlockWidget, StacksTitleInterpretationChildAndFooter)
{
    QWidget host;
    auto *child = block(&host, 30, "child");
    auto *footer = block(&host, 20, "footer");
    DetailBlock detail({ QStringLiteral("block"), QStringLiteral("Latency"), child, QStringLiteral("TEST 14:05"),
        QStringLiteral("Under load"), footer });
    test::showAt(&detail, QSize(400, 300));
    auto *title = test::findByKey(&detail, QStringLiteral("title"));
    auto *interpretation = test::findByKey(&detail, QStringLiteral("interpretation"));
    ASSERT_TRUE(title && interpretation);
    EXPECT_EQ(interpretation->geometry().top(), title->geometry().bottom() + 1 + 6);
    EXPECT_EQ(child->geometry().top(), interpretation->geometry().bottom() + 1 + 14);
    EXPECT_EQ(footer->geometry().top(), child->geometry().bottom() + 1 + 12);
}

TEST(DetailBlockWidget, ChangedWhileHiddenIsPlacedWhenShownAsAFreshOne)
{
    // A container that is not on screen places its children only once it is shown again: then they must
    // stand where they would in a container made with the same props and shown at once.
    const QString shortText = QStringLiteral("Under load");
    const QString longText = QStringLiteral("Under load the latency rose by far more than the idle figure, on "
                                            "every stream, and stayed up until the upload ended");
    const auto placed = [](const DetailBlock &detail) {
        QList<QRect> geometries;
        for (const QWidget *view : detail.findChildren<QWidget *>())
            geometries.append(view->geometry());
        return geometries;
    };
    QWidget freshWindow;
    auto *freshChild = block(&freshWindow, 30, "child");
    auto *fresh = new DetailBlock(
        { QStringLiteral("block"), QStringLiteral("Latency"), freshChild, std::nullopt, longText, nullptr },
        &freshWindow);
    // Room enough for either text: only a relayout, not a resize, can place the children anew.
    fresh->setGeometry(0, 0, 400, 300);
    test::showAt(&freshWindow, QSize(400, 300));

    for (const bool hideTheWindow : { false, true }) {
        SCOPED_TRACE(hideTheWindow ? "its window hidden" : "itself hidden");
        QWidget window;
        auto *child = block(&window, 30, "child");
        auto *detail = new DetailBlock(
            { QStringLiteral("block"), QStringLiteral("Latency"), child, std::nullopt, shortText, nullptr }, &window);
        detail->setGeometry(0, 0, 400, 300);
        test::showAt(&window, QSize(400, 300));
        QWidget *hidden = hideTheWindow ? &window : static_cast<QWidget *>(detail);
        hidden->hide();
        detail->setProps(
            { QStringLiteral("block"), QStringLiteral("Latency"), child, std::nullopt, longText, nullptr });
        test::settle();
        hidden->show();
        test::settle();
        EXPECT_EQ(detail->geometry(), fresh->geometry());
        EXPECT_EQ(placed(*detail), placed(*fresh));
    }
}

TEST(DashedPlaceholder, DashesStartAtEachCornerAndAreCutAtTheEdgesEnd)
{
    const QList<QLineF> dashes = DashedPlaceholder::edgeDashes(QPointF(0, 0), QPointF(18, 0));
    ASSERT_EQ(dashes.size(), 3);
    EXPECT_EQ(dashes[0], QLineF(0, 0, 4, 0));
    EXPECT_EQ(dashes[1], QLineF(8, 0, 12, 0));
    EXPECT_EQ(dashes[2], QLineF(16, 0, 18, 0));
    // Right to left along the bottom edge, starting at its first corner.
    EXPECT_EQ(DashedPlaceholder::edgeDashes(QPointF(10, 5), QPointF(0, 5)).constFirst(), QLineF(10, 5, 6, 5));
    EXPECT_TRUE(DashedPlaceholder::edgeDashes(QPointF(3, 3), QPointF(3, 3)).isEmpty());
    DashedPlaceholder placeholder({ QStringLiteral("chart-placeholder"), 86 });
    EXPECT_EQ(placeholder.height(), 86);
}

} // namespace
} // namespace lagwarden
