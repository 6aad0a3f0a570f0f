#include <gtest/gtest.h>

#include "ui/design_system/chart_geometry.h"

namespace lagwarden {
namespace {

using G = ChartGeometry;

LatencyPhase phase(QList<double> samples, bool pending = false, QString label = QStringLiteral("IDLE · 12.0"))
{
    return LatencyPhase { QColor(0x4ADE80), std::move(samples), std::move(label), 0.045, pending };
}

TEST(ChartGeometry, NiceStepIsTheFirstRoundStepNotBelow)
{
    const std::pair<double, double> cases[] = {
        { 0.01, 1 },
        { 1, 1 },
        { 1.01, 2 },
        { 23.75, 25 }, // a peak of 95 ms over 4 grid lines
        { 30, 30 },
        { 30.5, 50 },
        { 75.1, 100 },
        { 250.01, 500 },
        { 500, 500 },
        { 500.5, 1000 },
        { 525, 1000 }, // a peak of 2,100 ms over 4 grid lines
        { 1000, 1000 },
        { 1000.1, 1500 },
    };
    for (const auto &[x, step] : cases) {
        SCOPED_TRACE(x);
        EXPECT_EQ(G::niceStep(x), step);
    }
}

TEST(ChartGeometry, BandedCeilingPutsEveryGridLineOnARoundNumber)
{
    struct Case {
        const char *name;
        QList<LatencyPhase> phases;
        std::optional<double> referenceMs;
        int gridLines;
        double ceiling;
    };
    const Case cases[] = {
        { "no phases", {}, std::nullopt, 4, 120 },
        { "no samples and no reference", { phase({}, true), phase({}) }, std::nullopt, 4, 120 },
        { "no samples and a zero reference", { phase({}) }, 0.0, 4, 120 },
        { "only negative samples", { phase({ -3, -1 }) }, std::nullopt, 4, 120 },
        { "a peak of 95", { phase({ 12, 95 }), phase({ 40 }) }, 14.0, 4, 100 },
        { "a peak of 2,100", { phase({ 12 }), phase({ 2100, 400 }) }, 14.0, 4, 4000 },
        { "the reference above every sample", { phase({ 20 }) }, 130.0, 4, 200 },
        { "a reference alone", {}, 18.0, 4, 20 },
        { "below a millisecond", { phase({ 0.4, 0.2 }) }, std::nullopt, 4, 4 },
        { "three grid lines", { phase({ 95 }) }, std::nullopt, 3, 150 },
        { "a series of 3,600", { phase(QList<double>(3600, 31.0)) }, std::nullopt, 4, 40 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const double ceiling = G::bandedCeiling(c.phases, c.referenceMs, c.gridLines);
        EXPECT_EQ(ceiling, c.ceiling);
    }
    // Grid captions of the empty chart and of a large one.
    QStringList captions;
    for (const double value : G::gridValues(120, 4))
        captions.append(G::gridCaption(value));
    EXPECT_EQ(captions, (QStringList { "30", "60", "90", "120" }));
    captions.clear();
    for (const double value : G::gridValues(4000, 4))
        captions.append(G::gridCaption(value));
    EXPECT_EQ(captions, (QStringList { "1000", "2000", "3000", "4000" }));
    EXPECT_TRUE(G::gridValues(120, 0).isEmpty());
    EXPECT_EQ(G::gridCaption(37.5), QStringLiteral("38")); // a timeline's 1.15 × ceiling gives fractions
}

TEST(ChartGeometry, TimelineCeilingLeavesHeadroomAboveTheLargestValue)
{
    EXPECT_EQ(G::timelineCeiling({}, {}), 100);
    EXPECT_EQ(G::timelineCeiling({ -5, 0 }, {}), 100);
    EXPECT_DOUBLE_EQ(G::timelineCeiling({ 10, 20 }, {}), 23);
    EXPECT_DOUBLE_EQ(G::timelineCeiling({ 10, 20 }, { { 0.5, 40, QColor(0xFACC15) } }), 46);
    EXPECT_DOUBLE_EQ(G::timelineCeiling({}, { { 0.5, 8, QColor(0xFACC15) } }), 9.2);
}

// A week of idle latency under a couple of milliseconds: whole numbers gave "0", "1", "1" up the axis.
// The captions take the fewest decimals that tell every line apart, and stay whole where those already do.
TEST(ChartGeometry, GridCaptionsOfASmallRangeAreDistinct)
{
    struct Case {
        const char *name;
        double peak; // the largest value of a timeline, or a banded chart's ceiling
        bool timeline;
        int gridLines;
        QStringList expected;
    };
    const Case cases[] = {
        { "latency under 2 ms", 1.2, true, 3, { "0.5", "0.9", "1.4" } },
        { "half a millisecond", 0.4, true, 3, { "0.2", "0.3", "0.5" } },
        { "whole numbers collide", 1.6, true, 3, { "0.6", "1.2", "1.8" } },
        { "whole numbers but the first reads 0", 1.2, true, 2, { "0.7", "1.4" } },
        { "hundredths collide", 0.02, true, 3, { "0.008", "0.015", "0.023" } },
        { "two lines already distinct", 2, true, 2, { "1", "2" } },
        { "three lines already distinct", 3, true, 3, { "1", "2", "3" } },
        { "an ordinary week", 40, true, 3, { "15", "31", "46" } },
        { "the empty banded chart", 120, false, 4, { "30", "60", "90", "120" } },
        { "a banded chart below a millisecond", 0.4, false, 4, { "0.1", "0.2", "0.3", "0.4" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const double ceiling = c.timeline ? G::timelineCeiling({ c.peak / 2, c.peak }, {}) : c.peak;
        const QStringList captions = G::gridCaptions(ceiling, c.gridLines);
        EXPECT_EQ(captions, c.expected);
        EXPECT_EQ(captions.size(), G::gridValues(ceiling, c.gridLines).size());
    }
    EXPECT_TRUE(G::gridCaptions(120, 0).isEmpty());
}

TEST(ChartGeometry, ValuesOutsideTheAxisSitOnItsEdges)
{
    EXPECT_EQ(G::valueY(250, 200, 156), 0);
    EXPECT_EQ(G::valueY(200, 200, 156), 0);
    EXPECT_EQ(G::valueY(100, 200, 156), 78);
    EXPECT_EQ(G::valueY(0, 200, 156), 156);
    EXPECT_EQ(G::valueY(-4, 200, 156), 156);
}

TEST(ChartGeometry, SpansShareTheWidthByWeight)
{
    // Idle with 3 samples, download started but still empty, upload and combined still to come.
    const QList<LatencyPhase> phases { phase({ 10, 11, 12 }), phase({}), phase({}, true), phase({}, true) };
    const QList<G::PhaseSpan> spans = G::phaseSpans(phases, 280); // weights 3 + 1 + 12 + 12 = 28
    EXPECT_EQ(spans, (QList<G::PhaseSpan> { { 0, 30, 30 }, { 1, 60, 10 }, { 2, 70, 120 }, { 3, 190, 120 } }));
    EXPECT_EQ(spans.constLast().right(), 310);
    EXPECT_TRUE(G::phaseSpans({}, 280).isEmpty());

    // A pending phase weighs 12 even with samples; others their count.
    const QList<G::PhaseSpan> grown = G::phaseSpans({ phase(QList<double>(36, 1.0)), phase({ 5 }, true) }, 480);
    EXPECT_EQ(grown, (QList<G::PhaseSpan> { { 0, 30, 360 }, { 1, 390, 120 } }));
}

TEST(ChartGeometry, SamplesSpreadAcrossTheirSpan)
{
    const G::PhaseSpan span { 0, 100, 200 };
    EXPECT_EQ(G::seriesPoints(span, { 50 }, 100, 100), (QPolygonF { QPointF(100, 50) })); // one sample: left edge
    EXPECT_EQ(G::seriesPoints(span, { 0, 50, 150 }, 100, 100),
        (QPolygonF { QPointF(100, 100), QPointF(200, 50), QPointF(300, 0) }));
    EXPECT_TRUE(G::seriesPoints(span, {}, 100, 100).isEmpty());
}

TEST(ChartGeometry, InspectionFindsTheNearestSampleOfTheSpanUnderThePointer)
{
    // A 330 px chart: plot width 300. Idle 5 samples (weight 5), download 1 sample (1), upload pending (12)
    // → 18 units: idle 30..113.3, download 113.3..130, upload 130..330.
    const QList<LatencyPhase> phases { phase({ 10, 11, 12, 13, 14 }), phase({ 40 }), phase({}, true) };
    const double idleRight = 30 + 300.0 * 5 / 18;
    const double downRight = idleRight + 300.0 / 18;
    struct Case {
        const char *name;
        double x;
        std::optional<G::InspectedSample> expected;
    };
    const Case cases[] = {
        { "left of the plot clamps to its edge", -20, G::InspectedSample { 0, 0, 30, 10 } },
        { "the plot's left edge", 30, G::InspectedSample { 0, 0, 30, 10 } },
        { "rounds to the nearer sample", 30 + (idleRight - 30) * 0.6,
            G::InspectedSample { 0, 2, 30 + (idleRight - 30) / 2, 12 } },
        { "a border belongs to the first span", idleRight, G::InspectedSample { 0, 4, idleRight, 14 } },
        { "one sample: the marker at the span's right edge", idleRight + 5,
            G::InspectedSample { 1, 0, downRight, 40 } },
        { "a pending span has nothing to inspect", 200, std::nullopt },
        { "right of the chart clamps to the pending span", 400, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = G::inspect(phases, c.x, 330);
        ASSERT_EQ(found.has_value(), c.expected.has_value());
        if (!found)
            continue;
        EXPECT_EQ(found->phase, c.expected->phase);
        EXPECT_EQ(found->index, c.expected->index);
        EXPECT_DOUBLE_EQ(found->markerX, c.expected->markerX);
        EXPECT_EQ(found->valueMs, c.expected->valueMs);
    }
    // The right edge of a chart whose last phase has samples is its last sample.
    const auto last = G::inspect({ phase({ 1, 2 }), phase({ 7, 8, 9 }) }, 9999, 330);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->phase, 1);
    EXPECT_EQ(last->index, 2);
    EXPECT_DOUBLE_EQ(last->markerX, 330);
    // No room or nothing laid out: nothing inspected.
    EXPECT_FALSE(G::inspect(phases, 20, 30));
    EXPECT_FALSE(G::inspect({}, 100, 330));
}

TEST(ChartGeometry, InspectionTextSignsTheDifferenceToTheReference)
{
    EXPECT_EQ(G::inspectionText(QStringLiteral("DOWNLOADING · 41.2"), 2, 45.25, 12.0),
        QStringLiteral("DOWNLOADING · 41.2 · #3: 45.3 ms · Δ +33.3 ms"));
    EXPECT_EQ(G::inspectionText(QStringLiteral("IDLE · 12.0"), 0, 10.5, 12.0),
        QStringLiteral("IDLE · 12.0 · #1: 10.5 ms · Δ -1.5 ms"));
    EXPECT_EQ(G::inspectionText(QStringLiteral("IDLE · 12.0"), 4, 12.0, 12.0),
        QStringLiteral("IDLE · 12.0 · #5: 12.0 ms · Δ +0.0 ms"));
    EXPECT_EQ(G::inspectionText(QStringLiteral("IDLE · 12.0"), 4, 12.0, std::nullopt),
        QStringLiteral("IDLE · 12.0 · #5: 12.0 ms"));
}

TEST(ChartGeometry, CaptionFallsBackToItsShortFormThenToNone)
{
    const auto widthOf = [](const QString &text) { return 6.0 * text.size(); };
    struct Case {
        const char *label;
        double room;
        std::optional<QString> caption;
    };
    const Case cases[] = {
        { "IDLE · 12.0", 66, QStringLiteral("IDLE · 12.0") },
        { "IDLE · 12.0", 65, QStringLiteral("12.0") },
        { "IDLE · 12.0", 23, std::nullopt },
        { "Combined load · 31.4 ms", 60, QStringLiteral("31.4 ms") }, // after the last separator
        { "A · B · CC", 20, QStringLiteral("CC") },
        { "NO SEPARATOR", 30, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(G::captionThatFits(QString::fromUtf8(c.label), c.room, widthOf), c.caption);
    }
}

TEST(ChartGeometry, TimelinePlacesBandsPointsAndCaptions)
{
    const QColor red(0xF87171);
    EXPECT_EQ(G::timelineBandRect({ 0.25, 0.5, red }, 400, 80), QRectF(130, 0, 100, 80));
    EXPECT_EQ(G::timelineBandRect({ -1, 2, red }, 400, 80), QRectF(30, 0, 400, 80)); // clamped to the plot
    EXPECT_EQ(G::timelineBandRect({ 0.5, 0.25, red }, 400, 80), QRectF(230, 0, 1, 80)); // end before start

    EXPECT_TRUE(G::timelinePoints({}, 100, 400, 80).isEmpty());
    EXPECT_EQ(G::timelinePoints({ 50 }, 100, 400, 80), (QPolygonF { QPointF(230, 40) })); // the middle
    EXPECT_EQ(G::timelinePoints({ 0, 100, 25 }, 100, 400, 80),
        (QPolygonF { QPointF(30, 80), QPointF(230, 0), QPointF(430, 60) }));

    EXPECT_EQ(G::axisCaption(0, 1, 400), (G::AxisCaption { 30, G::Align::left }));
    EXPECT_EQ(G::axisCaption(0, 3, 400), (G::AxisCaption { 30, G::Align::left }));
    EXPECT_EQ(G::axisCaption(1, 3, 400), (G::AxisCaption { 230, G::Align::center }));
    EXPECT_EQ(G::axisCaption(2, 3, 400), (G::AxisCaption { 430, G::Align::right }));
}

TEST(ChartGeometry, DashesStartAtTheStartAndAreCutAtTheEnd)
{
    using Dashes = QList<std::pair<QPointF, QPointF>>;
    EXPECT_TRUE(G::dashes(QPointF(5, 5), QPointF(5, 5)).isEmpty());
    EXPECT_EQ(G::dashes(QPointF(0, 10), QPointF(12, 10)),
        (Dashes { { QPointF(0, 10), QPointF(3, 10) }, { QPointF(7, 10), QPointF(10, 10) } }));
    EXPECT_EQ(G::dashes(QPointF(0, 10), QPointF(9, 10)),
        (Dashes { { QPointF(0, 10), QPointF(3, 10) }, { QPointF(7, 10), QPointF(9, 10) } }));
    EXPECT_EQ(G::dashes(QPointF(30, 0), QPointF(1230, 0)).size(), 172); // 1,200 px in steps of 7
}

} // namespace
} // namespace lagwarden
