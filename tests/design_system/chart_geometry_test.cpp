#include <gtest/gtest.h>

#include "ui/design_system/charts/chart_geometry.h"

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
    EXPECT_EQ(G::gridCaption(37.5), QStringLiteral("38"));
}

TEST(ChartGeometry, RoundStepIsOneTwoOrFiveTimesAPowerOfTen)
{
    const std::pair<double, double> cases[] = {
        { 0.0, 1 }, // nothing to show: one step of 1
        { -3, 1 },
        { 0.0767, 0.1 },
        { 0.1, 0.1 },
        { 0.3 / 3, 0.1 }, // a quotient just above 0.1 in double precision is still 0.1
        { 0.13, 0.2 },
        { 0.3, 0.5 },
        { 1, 1 },
        { 1.01, 2 },
        { 7, 10 },
        { 19.17, 20 },
        { 23, 50 },
        { 76.7, 100 },
        { 250, 500 },
        { 501, 1000 },
    };
    for (const auto &[x, step] : cases) {
        SCOPED_TRACE(x);
        EXPECT_DOUBLE_EQ(G::roundStep(x), step);
    }
    EXPECT_DOUBLE_EQ(G::roundCeiling(0.46, 3), 0.6);
    EXPECT_DOUBLE_EQ(G::roundCeiling(57.5, 3), 60);
    EXPECT_DOUBLE_EQ(G::roundCeiling(10, 0), 10); // no grid line: the axis takes one step
}

// A week of latencies around 0.4 ms read 0.2 / 0.3 / 0.5 up an axis of evenly spaced lines: the
// ceiling is now three equal round steps over the largest value and its head room.
TEST(ChartGeometry, TimelineCeilingIsRoundAboveTheLargestValue)
{
    const QColor caution(0xFACC15);
    EXPECT_DOUBLE_EQ(G::timelineCeiling({}, {}, 3), 150);
    EXPECT_DOUBLE_EQ(G::timelineCeiling({ -5, 0 }, {}, 3), 150);
    EXPECT_DOUBLE_EQ(G::timelineCeiling({ 10, 20 }, {}, 3), 30);
    EXPECT_DOUBLE_EQ(G::timelineCeiling({ 10, 20 }, {}, 2), 40);
    EXPECT_DOUBLE_EQ(G::timelineCeiling({ 10, 20 }, { { 0.5, 40, caution } }, 3), 60);
    EXPECT_DOUBLE_EQ(G::timelineCeiling({}, { { 0.5, 8, caution } }, 3), 15);
    EXPECT_DOUBLE_EQ(G::timelineCeiling({ 0.31, 0.4, 0.22 }, {}, 3), 0.6);
    EXPECT_EQ(
        G::gridCaptions(G::timelineCeiling({ 0.31, 0.4, 0.22 }, {}, 3), 3), (QStringList { "0.2", "0.4", "0.6" }));
    EXPECT_EQ(G::gridCaptions(G::timelineCeiling({ 0.5, 0.8, 0.3 }, {}, 3), 3), (QStringList { "0.5", "1.0", "1.5" }));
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
        { "latency under 2 ms", 1.2, true, 3, { "0.5", "1.0", "1.5" } },
        { "half a millisecond", 0.4, true, 3, { "0.2", "0.4", "0.6" } },
        { "whole steps from 1.6", 1.6, true, 3, { "1", "2", "3" } },
        { "two lines from 1.2", 1.2, true, 2, { "1", "2" } },
        { "hundredths", 0.02, true, 3, { "0.01", "0.02", "0.03" } },
        { "two lines already distinct", 2, true, 2, { "2", "4" } },
        { "three lines already distinct", 3, true, 3, { "2", "4", "6" } },
        { "an ordinary week", 40, true, 3, { "20", "40", "60" } },
        { "the empty banded chart", 120, false, 4, { "30", "60", "90", "120" } },
        { "a banded chart below a millisecond", 0.4, false, 4, { "0.1", "0.2", "0.3", "0.4" } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const double ceiling = c.timeline ? G::timelineCeiling({ c.peak / 2, c.peak }, {}, c.gridLines) : c.peak;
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
    EXPECT_EQ(G::inspectionText(QStringLiteral("DOWNLOADING · 41.2"), 2, 45.25, 12.0, QStringLiteral("ms")),
        QStringLiteral("DOWNLOADING · 41.2 · #3: 45.3 ms · Δ +33.3 ms"));
    EXPECT_EQ(G::inspectionText(QStringLiteral("IDLE · 12.0"), 0, 10.5, 12.0, QStringLiteral("ms")),
        QStringLiteral("IDLE · 12.0 · #1: 10.5 ms · Δ -1.5 ms"));
    EXPECT_EQ(G::inspectionText(QStringLiteral("IDLE · 12.0"), 4, 12.0, 12.0, QStringLiteral("ms")),
        QStringLiteral("IDLE · 12.0 · #5: 12.0 ms · Δ +0.0 ms"));
    EXPECT_EQ(G::inspectionText(QStringLiteral("IDLE · 12.0"), 4, 12.0, std::nullopt, QStringLiteral("ms")),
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

// The idle phase of a test is a narrow span: its caption lost its name ("0.3" alone) or went missing.
// Captions now run left to right, each after the one before it, and stay whole while they fit.
TEST(ChartGeometry, PhaseCaptionsKeepTheirNamesPastNarrowSpans)
{
    const auto widthOf = [](const QString &text) { return 6.0 * text.size(); };
    const QList<LatencyPhase> phases { phase({ 0.3, 0.3 }, false, QStringLiteral("IDLE · 0.3 ms")),
        phase(QList<double>(60, 20.0), false, QStringLiteral("DOWNLOADING · 20 ms")),
        phase({}, true, QStringLiteral("UPLOADING · —")) };
    // 2, 60 and 12 units over 370 px: the idle span is 10 px wide.
    const QList<G::PhaseSpan> spans = G::phaseSpans(phases, 370);
    const QList<G::PlacedCaption> wide = G::phaseCaptions(phases, spans, 400, widthOf);
    ASSERT_EQ(wide.size(), 3);
    EXPECT_EQ(
        wide[0], (G::PlacedCaption { 0, 36, QStringLiteral("IDLE · 0.3 ms"), QStringLiteral("IDLE · 0.3 ms"), 0 }));
    // The download caption starts after the idle one, 13 characters of 6 px and the gap further on.
    EXPECT_EQ(wide[1].x, 36 + 13 * 6 + G::captionGap);
    EXPECT_EQ(wide[1].shown, QStringLiteral("DOWNLOADING · 20 ms"));
    // The pending phase's caption would pass the right edge from under its span: it ends at the edge.
    EXPECT_LT(wide[2].x, spans[2].left + 6);
    EXPECT_EQ(wide[2].x, 400 - 13 * 6);
    EXPECT_EQ(wide[2].shown, QStringLiteral("UPLOADING · —"));
    for (const G::PlacedCaption &caption : wide)
        EXPECT_EQ(caption.row, 0);

    // Short of room in the first row, a caption goes whole into the second, under its own span.
    const QList<G::PhaseSpan> narrowSpans = G::phaseSpans(phases, 200);
    const QList<G::PlacedCaption> narrow = G::phaseCaptions(phases, narrowSpans, 230, widthOf);
    ASSERT_EQ(narrow.size(), 3);
    EXPECT_EQ(narrow[0].shown, narrow[0].label);
    EXPECT_EQ(narrow[0].row, 0);
    EXPECT_EQ(narrow[1].shown, narrow[1].label);
    EXPECT_EQ(narrow[1].row, 1);
    EXPECT_DOUBLE_EQ(narrow[1].x, narrowSpans[1].left + 6);
    // The first row is free again after the idle caption: the last one ends at the edge there.
    EXPECT_EQ(narrow[2].shown, QStringLiteral("UPLOADING · —"));
    EXPECT_EQ(narrow[2].row, 0);
    EXPECT_EQ(narrow[2].x, 230 - 13 * 6);
    // With no room in either row, the short form, then nothing.
    const QList<LatencyPhase> two { phase({ 1, 2 }, false, QStringLiteral("IDLE · 0.3 ms")),
        phase({ 1, 2 }, false, QStringLiteral("DOWNLOADING · 20 ms")) };
    const QList<G::PlacedCaption> tight = G::phaseCaptions(two, G::phaseSpans(two, 110), 140, widthOf);
    EXPECT_EQ(tight[0].shown, QStringLiteral("IDLE · 0.3 ms"));
    EXPECT_EQ(tight[1].shown, QStringLiteral("20 ms"));
    for (const G::PlacedCaption &caption : G::phaseCaptions(phases, G::phaseSpans(phases, 30), 60, widthOf))
        EXPECT_EQ(caption.shown, std::nullopt) << caption.label.toStdString();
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
