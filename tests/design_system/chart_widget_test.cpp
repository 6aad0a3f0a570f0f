#include <cmath>

#include <QEvent>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "support/screen_test_kit.h"
#include "ui/design_system/charts/banded_latency_chart.h"
#include "ui/design_system/charts/chart_style.h"
#include "ui/design_system/charts/sparkline.h"
#include "ui/design_system/charts/timeline_chart.h"
#include "ui/design_system/controls/phase_rail.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {
namespace {

using G = ChartGeometry;

const QColor idleGreen(0x4ADE80);
const QColor downCyan(0x22D3EE);
const QColor upOrange(0xFB923C);
const QColor combinedMagenta(0xE040FB);

// A latency series that wanders around `base` by up to `spread`, the same on every run.
QList<double> wander(int count, double base, double spread, int seed)
{
    QList<double> samples;
    for (int i = 0; i < count; ++i)
        samples.append(base + spread * (0.5 + 0.35 * std::sin(i * 0.37 + seed) + 0.15 * std::sin(i * 1.9 + seed * 3)));
    return samples;
}

QList<LatencyPhase> finishedTest()
{
    return { { idleGreen, wander(20, 11, 4, 1), QStringLiteral("IDLE · 12.9"), 0.035, false },
        { downCyan, wander(60, 38, 40, 2), QStringLiteral("DOWNLOADING · 58.1"), 0.045, false },
        { upOrange, wander(60, 24, 30, 3), QStringLiteral("UPLOADING · 39.0"), 0.045, false },
        { combinedMagenta, wander(40, 70, 60, 4), QStringLiteral("Combined load · 99.8 ms"), 0.045, false } };
}

// The chart painted on its own into a transparent image.
template <typename Chart, typename Props> QImage painted(QSize size, const Props &props)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    Chart::paint(painter, size, props);
    return image;
}

QImage painted(QSize size, const BandedLatencyChartProps &props)
{
    return painted<BandedLatencyChart>(size, props);
}

QImage painted(QSize size, const TimelineChartProps &props)
{
    return painted<TimelineChart>(size, props);
}

// A widget's own painting, without the window background behind it.
QImage rendered(QWidget *widget)
{
    QImage image(widget->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

bool blank(const QImage &image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y).alpha() != 0)
                return false;
    return true;
}

// Whether any pixel of `area` is painted at all.
bool inked(const QImage &image, QRect area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (image.pixelColor(x, y).alpha() != 0)
                return true;
    return false;
}

void expectNear(QColor actual, QColor expected, int tolerance = 3)
{
    EXPECT_NEAR(actual.red(), expected.red(), tolerance) << actual.name().toStdString();
    EXPECT_NEAR(actual.green(), expected.green(), tolerance) << actual.name().toStdString();
    EXPECT_NEAR(actual.blue(), expected.blue(), tolerance) << actual.name().toStdString();
}

void hover(QWidget *widget, QPoint at)
{
    QTest::mouseMove(widget, at);
    test::settle();
}

void leave(QWidget *widget)
{
    QEvent event(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &event);
    test::settle();
}

TEST(BandedLatencyChartPainting, NothingWithoutRoomForThePlot)
{
    const BandedLatencyChartProps props { QString(), finishedTest(), 12.0, true, 4, std::nullopt,
        QStringLiteral("ms") };
    EXPECT_TRUE(blank(painted(QSize(30, 172), props)));
    EXPECT_TRUE(blank(painted(QSize(400, 16), props)));
    EXPECT_FALSE(blank(painted(QSize(31, 172), props)));
}

TEST(BandedLatencyChartPainting, PendingPhasesKeepRoomButPaintNoBand)
{
    // Idle done (10 samples), download running (10), upload and combined still to come (12 each):
    // 44 units over 440 px.
    const BandedLatencyChartProps props { QString(),
        { { idleGreen, QList<double>(10, 10.0), QStringLiteral("IDLE · 10.0"), 0.06, false },
            { downCyan, QList<double>(10, 30.0), QStringLiteral("DOWNLOADING · 30.0"), 0.06, false },
            { upOrange, {}, QStringLiteral("UPLOADING · —"), 0.06, true },
            { combinedMagenta, {}, QStringLiteral("Combined load · —"), 0.06, true } },
        10.0, true, 4, std::nullopt, QStringLiteral("ms") };
    const QImage image = painted(QSize(470, 172), props);
    // A band shows its colour faintly above the series: idle spans 30..130, download 130..230.
    EXPECT_NEAR(image.pixelColor(80, 30).alphaF(), 0.06, 0.01);
    EXPECT_NEAR(image.pixelColor(180, 30).alphaF(), 0.06, 0.01);
    // Upload (230..350) is pending: above the grid nothing at all.
    EXPECT_FALSE(inked(image, QRect(232, 5, 110, 20)));
    // The live marker sits on the newest sample, the last download point at x = 230, 30 ms of a 40 ms axis.
    EXPECT_EQ(ChartGeometry::bandedCeiling(props.phases, 10.0, 4), 40);
    const double y = G::valueY(30, 40, 156);
    expectNear(image.pixelColor(230, int(std::round(y))), downCyan, 8);
    // Captions: the 100 px spans have theirs, in their colour (idle) or dimmed (upload, pending).
    EXPECT_TRUE(inked(image, QRect(36, 160, 60, 10)));
    EXPECT_TRUE(inked(image, QRect(236, 160, 60, 10)));
}

TEST(BandedLatencyChartPainting, NarrowSpansKeepTheirCaptionsWholeAndTheAxisItsUnit)
{
    // Two samples against 60: the first span is 10 px wide; its caption runs on past it, and the next
    // one follows it.
    const BandedLatencyChartProps props { QString(),
        { { idleGreen, { 10, 11 }, QStringLiteral("IDLE · 10.5 ms"), 0.06, false },
            { downCyan, QList<double>(60, 30.0), QStringLiteral("DOWNLOADING · 30.0 ms"), 0.06, false } },
        std::nullopt, false, 4, std::nullopt, QStringLiteral("ms") };
    QImage image(QSize(400, 172), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    ChartCaptions captions;
    {
        QPainter painter(&image);
        captions = BandedLatencyChart::paint(painter, QSizeF(400, 172), props);
    }
    EXPECT_TRUE(inked(image, QRect(36, 158, 8, 14)));
    EXPECT_TRUE(captions.cut.isEmpty()) << captions.cut.join(u'|').toStdString();
    EXPECT_EQ(
        captions.shown, (QStringList { "10", "20", "30", "40", "ms", "IDLE · 10.5 ms", "DOWNLOADING · 30.0 ms" }));
    // The unit stands in the axis's gutter under the top caption.
    EXPECT_TRUE(inked(image, QRect(0, 12, 24, 10)));
}

TEST(BandedLatencyChartWidget, InspectsTheSampleUnderThePointerWithoutRepaintingThePlot)
{
    const BandedLatencyChartProps props { QStringLiteral("chart"),
        { { idleGreen, { 10, 12, 14, 16, 18 }, QStringLiteral("IDLE · 14.0"), 0.035, false },
            { downCyan, { 40 }, QStringLiteral("DOWNLOADING · 40.0"), 0.045, false },
            { upOrange, {}, QStringLiteral("UPLOADING · —"), 0.045, true } },
        14.0, true, 4, QStringLiteral("Latency through the test"), QStringLiteral("ms") };
    BandedLatencyChart chart(props);
    test::showAt(&chart, QSize(330, BandedLatencyChart::chartHeight));
    EXPECT_EQ(chart.height(), 172);
    EXPECT_EQ(chart.accessibleName(), QStringLiteral("Latency through the test"));
    EXPECT_EQ(chart.cursor().shape(), Qt::CrossCursor);
    ASSERT_TRUE(chart.hint()->isVisible());
    EXPECT_EQ(chart.hint()->toolTip(), QStringLiteral("Hover or touch the graph for exact values."));
    EXPECT_EQ(chart.hint()->geometry(), QRect(312, 0, 18, 18));
    EXPECT_FALSE(chart.readout()->isVisible());
    const int paintsBefore = chart.plotPaints();
    EXPECT_GE(paintsBefore, 1);

    // The pointer over the third idle sample: idle spans 30 … 113.3 (5 of 18 units).
    hover(&chart, QPoint(72, 80));
    ASSERT_TRUE(chart.inspected());
    EXPECT_EQ(chart.inspected()->index, 2);
    EXPECT_TRUE(chart.readout()->isVisible());
    EXPECT_EQ(chart.readout()->text(), QStringLiteral("IDLE · 14.0 · #3: 14.0 ms · Δ +0.0 ms"));
    EXPECT_FALSE(chart.hint()->isVisible());
    EXPECT_EQ(chart.readout()->parentWidget()->geometry().left(), 30);
    EXPECT_EQ(chart.readout()->parentWidget()->geometry().right(), 329);

    // Over the one download sample; then over the pending upload span, which has nothing to show.
    hover(&chart, QPoint(120, 80));
    EXPECT_EQ(chart.readout()->text(), QStringLiteral("DOWNLOADING · 40.0 · #1: 40.0 ms · Δ +26.0 ms"));
    hover(&chart, QPoint(250, 80));
    EXPECT_FALSE(chart.inspected());
    EXPECT_FALSE(chart.readout()->isVisible());
    EXPECT_TRUE(chart.hint()->isVisible());

    // A press outside the plot clamps to its left edge; leaving clears the inspection.
    QTest::mousePress(&chart, Qt::LeftButton, Qt::NoModifier, QPoint(5, 80));
    test::settle();
    EXPECT_EQ(chart.readout()->text(), QStringLiteral("IDLE · 14.0 · #1: 10.0 ms · Δ -4.0 ms"));
    QTest::mouseRelease(&chart, Qt::LeftButton, Qt::NoModifier, QPoint(5, 80));
    leave(&chart);
    EXPECT_FALSE(chart.inspectedX());
    EXPECT_FALSE(chart.readout()->isVisible());
    EXPECT_TRUE(chart.hint()->isVisible());

    // None of that painted the plot again; equal props do not either, new samples do.
    chart.repaint();
    EXPECT_EQ(chart.plotPaints(), paintsBefore);
    chart.setProps(props);
    chart.repaint();
    EXPECT_EQ(chart.plotPaints(), paintsBefore);
    BandedLatencyChartProps grown = props;
    grown.phases[1].samples.append(44);
    chart.setProps(grown);
    chart.repaint();
    EXPECT_EQ(chart.plotPaints(), paintsBefore + 1);
}

TEST(BandedLatencyChartWidget, AHeldInspectionFollowsNewSamples)
{
    BandedLatencyChartProps props { QString(),
        { { idleGreen, { 10, 20 }, QStringLiteral("IDLE · 15.0"), 0.035, false } }, std::nullopt, true, 4, std::nullopt,
        QStringLiteral("ms") };
    BandedLatencyChart chart(props);
    test::showAt(&chart, QSize(330, 172));
    hover(&chart, QPoint(329, 80));
    EXPECT_EQ(chart.readout()->text(), QStringLiteral("IDLE · 15.0 · #2: 20.0 ms"));
    // A new event arrives while the pointer rests: the read-out shows the sample now under it.
    props.phases[0].samples.append(30);
    chart.setProps(props);
    test::settle();
    EXPECT_EQ(chart.readout()->text(), QStringLiteral("IDLE · 15.0 · #3: 30.0 ms"));
}

TEST(TimelineChartPainting, OneValueIsADotAndNoCaptionsGiveTheFullHeight)
{
    const TimelineChartProps one { QString(), { 40 }, idleGreen, 80, {}, {}, {}, 2, QStringLiteral("ms") };
    const QImage dot = painted(QSize(430, 80), one);
    // The ceiling is the round one over 40 on two grid lines; the dot stands at the middle of the 400 px plot.
    const double ceiling = G::timelineCeiling({ 40 }, {}, 2);
    const double y = G::valueY(40, ceiling, 80);
    expectNear(dot.pixelColor(230, int(std::round(y))), idleGreen, 8);
    EXPECT_FALSE(inked(dot, QRect(60, int(y) - 2, 100, 5))); // no line beside it
    // Without captions the baseline is the plot's, and so the image's, last row.
    expectNear(dot.pixelColor(200, 79), QColor(0x2A2A32));

    const TimelineChartProps captioned { QString(), { 40 }, idleGreen, 80, {}, {},
        { QStringLiteral("08:00"), QStringLiteral("12:00"), QStringLiteral("16:00") }, 2, QStringLiteral("ms") };
    const QImage withCaptions = painted(QSize(430, 80), captioned);
    expectNear(withCaptions.pixelColor(200, 63), QColor(0x2A2A32)); // the plot ends 16 px higher
    EXPECT_TRUE(inked(withCaptions, QRect(30, 66, 30, 12))); // the first caption at the left
    EXPECT_TRUE(inked(withCaptions, QRect(400, 66, 30, 12))); // the last at the right

    EXPECT_TRUE(blank(painted(QSize(30, 80), one)));
}

// The columns of `area` that hold any ink.
int inkedColumns(const QImage &image, QRect area)
{
    int columns = 0;
    for (int x = area.left(); x <= area.right(); ++x)
        columns += inked(image, QRect(x, area.top(), 1, area.height())) ? 1 : 0;
    return columns;
}

TEST(TimelineChartPainting, AGridCaptionWiderThanTheGutterIsShownWhole)
{
    // A trend of fast results: the middle grid line's caption has five digits, wider than the 24 px the
    // captions are right-aligned to.
    const TimelineChartProps props { QString(), { 20000 }, idleGreen, 80, {}, {}, {}, 2, QStringLiteral("Mbit/s") };
    const QString caption = G::gridCaption(G::timelineCeiling(props.values, {}, props.gridLines) / 2);
    ASSERT_EQ(caption, QStringLiteral("20000"));
    const QImage chart = painted(QSize(430, 80), props);
    // The same text painted where nothing cuts it: the chart's caption has all of its ink.
    QImage alone(200, 20, QImage::Format_ARGB32_Premultiplied);
    alone.fill(Qt::transparent);
    {
        QPainter painter(&alone);
        ChartStyle::text(painter, caption, QPointF(50, 0), LagwardenType::monoAxis(), G::Align::left);
    }
    // The caption stands 6 px above its line; its top rows lie above the line's hairline.
    const int line = int(std::round(G::valueY(20000, 40000, 80)));
    EXPECT_EQ(inkedColumns(chart, QRect(0, line - 6, 60, 5)), inkedColumns(alone, QRect(0, 0, 200, 5)));
}

TEST(TimelineChartPainting, BandsAndEventsUseTheirFixedColours)
{
    // A band given in another colour is still painted red; its end before its start makes it 1 px wide.
    const TimelineChartProps props { QString(), { 10, 10, 10 }, idleGreen, 100, { { 0.5, 0.25, QColor(Qt::blue) } },
        { { 0.25, 30, QColor(Qt::blue) } }, {}, 3, QStringLiteral("ms") };
    const QImage image = painted(QSize(430, 100), props);
    // The edge line (45 %) over the band's own fill (10 %).
    expectNear(image.pixelColor(230, 10), QColor(0xF87171), 3);
    EXPECT_NEAR(image.pixelColor(230, 10).alphaF(), 0.45 + 0.10 * 0.55, 0.02);
    EXPECT_FALSE(inked(image, QRect(232, 5, 3, 3)));
    const double y = G::valueY(30, G::timelineCeiling(props.values, props.events, props.gridLines), 100);
    expectNear(image.pixelColor(130, int(std::round(y))), QColor(0xFACC15), 8);
}

TEST(TimelineChartWidget, TakesItsHeightAndRepaintsOnlyOnChange)
{
    TimelineChartProps props { QStringLiteral("trend"), { 3, 5, 4 }, downCyan, 86, {}, {}, {}, 2,
        QStringLiteral("ms") };
    TimelineChart chart(props);
    test::showAt(&chart, QSize(500, 86));
    EXPECT_EQ(chart.height(), 86);
    chart.repaint();
    const int paints = chart.plotPaints();
    chart.setProps(props);
    chart.repaint();
    EXPECT_EQ(chart.plotPaints(), paints);
    props.height = 120;
    chart.setProps(props);
    test::settle();
    EXPECT_EQ(chart.height(), 120);
    EXPECT_EQ(chart.ceiling(), 10); // two round steps over 5 and its head room
}

TEST(PhaseRailWidget, SegmentsShareTheWidthAndShowTheirState)
{
    auto *leading = new TextView(LagwardenType::monoLabel());
    leading->setText(QStringLiteral("ROUND 2"));
    auto *again = new SecondaryAction(
        { QStringLiteral("again"), QStringLiteral("Run again"), std::nullopt, [] {}, 30, false, true });
    const QList<TestPhase> phases { { QStringLiteral("PING"), idleGreen, 1, TestPhaseState::done },
        { QStringLiteral("DOWNLOAD"), downCyan, 0.4, TestPhaseState::active },
        { QStringLiteral("UPLOAD"), upOrange, 0.7, TestPhaseState::pending } };
    PhaseRail rail({ QStringLiteral("rail"), phases, leading, again });
    EXPECT_EQ(rail.heightForWidth(800), 34);
    test::showAt(&rail, QSize(800, 34));
    ASSERT_EQ(rail.segments().size(), 3);
    const int first = rail.segments()[0]->width();
    for (PhaseRailSegment *segment : rail.segments())
        EXPECT_NEAR(segment->width(), first, 1);
    // Leading, 16, three segments 10 apart, 16, trailing: together the whole row.
    EXPECT_EQ(rail.segments()[0]->x(), leading->width() + 16);
    EXPECT_EQ(rail.segments()[1]->x() - rail.segments()[0]->geometry().right() - 1, 10);
    EXPECT_EQ(again->x() - rail.segments()[2]->geometry().right() - 1, 16);
    EXPECT_EQ(again->geometry().right(), 799);

    EXPECT_EQ(PhaseRailSegment::fillWidth(phases[0], 200), 200);
    EXPECT_EQ(PhaseRailSegment::fillWidth(phases[1], 200), 80);
    EXPECT_EQ(PhaseRailSegment::fillWidth(phases[2], 200), 0); // pending shows no progress
    EXPECT_EQ(PhaseRailSegment::fillWidth({ QString(), downCyan, 1.7, TestPhaseState::active }, 200), 200);
    EXPECT_EQ(PhaseRailSegment::fillWidth({ QString(), downCyan, -0.2, TestPhaseState::active }, 200), 0);
    EXPECT_EQ(rail.segments()[0]->labelView()->textStyle().color, QColor(0xF4F2ED));
    EXPECT_EQ(rail.segments()[1]->labelView()->textStyle().color, QColor(0xF4F2ED));
    EXPECT_EQ(rail.segments()[2]->labelView()->textStyle().color, QColor(0x5A5A66));

    // Without a trailing action the segments take its room; fewer phases, fewer segments.
    rail.setProps({ QStringLiteral("rail"), phases.mid(0, 2), leading, nullptr });
    test::settle();
    EXPECT_EQ(rail.segments().size(), 2);
    EXPECT_FALSE(again->isVisible());
    EXPECT_EQ(rail.segments()[1]->geometry().right(), 799);
}

TEST(SparklineWidget, KeepsItsBoxWithoutALineAndDrawsAFlatSeriesAtMidHeight)
{
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    auto *none = new Sparkline({ QStringLiteral("none"), {}, idleGreen, 60.0, 1.4, 1.0 });
    auto *one = new Sparkline({ QStringLiteral("one"), { 12 }, idleGreen, 60.0, 1.4, 1.0 });
    auto *flat = new Sparkline({ QStringLiteral("flat"), { 12, 12, 12, 12 }, idleGreen, 60.0, 2, 1.0 });
    for (QWidget *view : QList<QWidget *> { none, one, flat })
        layout->addWidget(view);
    test::showAt(&host, QSize(200, 200));
    for (Sparkline *line : { none, one, flat }) {
        SCOPED_TRACE(line->objectName().toStdString());
        EXPECT_EQ(line->size(), QSize(60, 22));
    }
    // Without a width, no values take no room but the height; a line takes what it is given.
    Sparkline loose({ QString(), { 12 }, idleGreen, std::nullopt, 1.4, 1.0 });
    EXPECT_EQ(loose.sizeHint(), QSize(0, 22));
    loose.setProps({ QString(), { 12, 14 }, idleGreen, std::nullopt, 1.4, 1.0 });
    EXPECT_GT(loose.sizeHint().width(), 0);
    EXPECT_TRUE(blank(rendered(none)));
    EXPECT_TRUE(blank(rendered(one)));
    const QImage image = rendered(flat);
    expectNear(image.pixelColor(30, 11), idleGreen, 8);
    EXPECT_EQ(image.pixelColor(30, 2).alpha(), 0);
    EXPECT_EQ(image.pixelColor(30, 20).alpha(), 0);
}

TEST(ChartScreenshots, EachChartKind)
{
    QWidget window;
    window.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&window);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(24);

    QList<LatencyPhase> live = finishedTest();
    live[2].samples = live[2].samples.mid(0, 18);
    live[2].label = QStringLiteral("UPLOADING · 35.2");
    live[3] = { combinedMagenta, {}, QStringLiteral("Combined load · —"), 0.045, true };
    auto *finished = new BandedLatencyChart(
        { QStringLiteral("finished"), finishedTest(), 12.9, false, 4, std::nullopt, QStringLiteral("ms") });
    auto *running = new BandedLatencyChart(
        { QStringLiteral("running"), live, 12.9, true, 4, std::nullopt, QStringLiteral("ms") });
    auto *timeline = new TimelineChart({ QStringLiteral("timeline"), wander(48, 10, 14, 5), idleGreen, 110,
        { { 0.30, 0.38, QColor(0xF87171) }, { 0.71, 0.72, QColor(0xF87171) } },
        { { 0.34, 26, QColor(0xFACC15) }, { 0.85, 18, QColor(0xFACC15) } },
        { QStringLiteral("MON"), QStringLiteral("WED"), QStringLiteral("FRI"), QStringLiteral("SUN") }, 3,
        QStringLiteral("ms") });
    auto *leading = new TextView(LagwardenType::monoLabel());
    leading->setText(QStringLiteral("ROUND 1 OF 1"));
    auto *rail = new PhaseRail({ QStringLiteral("rail"),
        { { QStringLiteral("PING"), idleGreen, 1, TestPhaseState::done },
            { QStringLiteral("DOWNLOAD"), downCyan, 1, TestPhaseState::done },
            { QStringLiteral("UPLOAD"), upOrange, 0.45, TestPhaseState::active },
            { QStringLiteral("BOTH AT ONCE"), combinedMagenta, 0, TestPhaseState::pending } },
        leading,
        new SecondaryAction({ QStringLiteral("stop"), QStringLiteral("Stop"), std::nullopt, [] {}, 30, true, true }) });
    const QList<double> pings = wander(30, 12, 6, 7);
    auto *spark = new Sparkline(
        { QStringLiteral("spark"), std::vector<double>(pings.begin(), pings.end()), idleGreen, 120.0, 1.4, 1.0 });
    for (QWidget *view : QList<QWidget *> { finished, running, timeline, rail, spark })
        layout->addWidget(view);
    layout->addStretch();
    test::showAt(&window, QSize(900, 760));
    // One inspected sample in the finished chart.
    hover(finished, QPoint(400, 60));

    for (const auto &[view, name] : { std::pair<QWidget *, const char *> { finished, "chart-banded-finished" },
             { running, "chart-banded-live" }, { timeline, "chart-timeline" }, { rail, "chart-phase-rail" },
             { spark, "chart-sparkline" }, { &window, "charts" } }) {
        const QFileInfo file(test::grabPng(view, QString::fromLatin1(name)));
        EXPECT_TRUE(file.exists()) << name;
        EXPECT_GT(file.size(), 300) << name;
    }
}

} // namespace
} // namespace lagwarden
