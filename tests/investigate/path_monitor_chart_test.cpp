#include <cmath>

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "path_run_builder.h"
#include "support/screen_test_kit.h"
#include "ui/design_system/charts/chart_style.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/investigate/path_monitor_chart.h"

namespace lagwarden {
namespace {

using G = PathChartGeometry;
using test::PathRunBuilder;

const QSizeF box(836, 312); // a plot 792 wide and 286 high

Instant at(qint64 seconds)
{
    return test::pathRunStart().addSeconds(seconds);
}

QStringList labelsOf(const G::Frame &frame)
{
    QStringList labels;
    for (const G::GridLine &line : G::gridLines(frame))
        labels.append(line.label);
    return labels;
}

TEST(PathMonitorChart, TheCeilingHasHeadRoomOverTheLargestSampleAndAtLeast50)
{
    const PathRun quiet = PathRunBuilder().hop(1, QStringLiteral("192.0.2.1"), { 12, 40, {} }).build();
    const auto quietFrame = G::frame(quiet, at(60), box);
    ASSERT_TRUE(quietFrame);
    // 50 with head room is 57.5: three round steps of 20 lie over it.
    EXPECT_EQ(labelsOf(*quietFrame), QStringList({ "0", "20", "40", "60" }));

    // A sample from before the window is not drawn but still raises the ceiling.
    PathRun old = PathRunBuilder().hop(1, QStringLiteral("192.0.2.1"), { 200 }).samples({ 20, 22 }, 5000).build();
    const auto oldFrame = G::frame(old, at(5002), box);
    ASSERT_TRUE(oldFrame);
    EXPECT_DOUBLE_EQ(oldFrame->ceiling, 300);
    EXPECT_EQ(labelsOf(*oldFrame), QStringList({ "0", "100", "200", "300" }));
    const QList<G::HopTrace> traces = G::hopTraces(old, *oldFrame);
    ASSERT_EQ(traces.size(), 1);
    ASSERT_EQ(traces[0].lines.size(), 1);
    EXPECT_EQ(traces[0].lines[0].size(), 2);

    const QList<G::GridLine> grid = G::gridLines(*oldFrame);
    EXPECT_DOUBLE_EQ(grid[0].y, 312 - 18);
    EXPECT_DOUBLE_EQ(grid[3].y, 8);
}

// The ceiling kept from round to round against the one worked out from every sample, after each change a
// run goes through: rounds added and the hour's oldest dropped, the largest answer leaving, a hop added
// before the others, a hop relabelled, samples put before the first, rounds at the same time as the newest,
// a hop emptied, unusable round trips, rounds out of time order and another run.
TEST(PathMonitorChart, TheCeilingKeptFromRoundToRoundIsTheOneOfEverySample)
{
    PathRunBuilder builder;
    for (int hop = 0; hop < 4; ++hop)
        builder.hop(hop + 1, QStringLiteral("192.0.2.%1").arg(hop + 1), {});
    PathRun run = builder.build();
    const Instant start = run.startedAt;
    PathChartCeiling kept;
    int rounds = 0;
    const auto round = [&](qint64 second, double spike = 0) {
        for (size_t hop = 0; hop < run.hops.size(); ++hop) {
            std::deque<HopSample> &samples = run.hops[hop].samples;
            const bool lost = (second + qint64(hop)) % 13 == 0;
            const double ms = 5 + double(hop) * 9 + double(second % 17) + (hop == 1 ? spike : 0);
            samples.push_back({ start.addSeconds(second), lost ? std::nullopt : std::optional<double>(ms) });
            while (samples.size() > 600)
                samples.pop_front();
        }
        ++rounds;
        SCOPED_TRACE(testing::Message() << "round " << rounds << " at second " << second);
        EXPECT_EQ(kept.of(run), G::ceiling(run));
    };
    qint64 second = 0;
    for (; second < 900; ++second)
        round(second, second == 300 ? 240 : second == 700 ? 120 : 0); // the first spike leaves at 900
    const auto check = [&](const char *change) {
        SCOPED_TRACE(change);
        EXPECT_EQ(kept.of(run), G::ceiling(run));
    };
    run.hops.insert(run.hops.begin(), HopSeries { PathHop { 1, QStringLiteral("192.0.2.99") }, {}, {} });
    run.hops.front().samples.push_back({ start.addSeconds(second), 400.0 });
    check("a hop before the others");
    for (int i = 0; i < 5; ++i)
        round(second++);
    run.hops[2].hop.address = QStringLiteral("192.0.2.77");
    check("a hop relabelled");
    run.hops[3].samples.push_front({ run.hops[3].samples.front().at.addSeconds(-1), 900.0 });
    check("a sample before the first");
    round(second++);
    round(second - 1, 1500); // a second round at the same time as the newest, with the largest answer
    round(second++);
    run.hops[4].samples.clear();
    check("a hop emptied");
    round(second++);
    run.hops[1].samples.push_back({ start.addSeconds(second++), std::nan("") });
    run.hops[1].samples.push_back({ start.addSeconds(second++), -5.0 });
    check("round trips that are no number or below zero");
    round(second++);
    for (; second < 1600; ++second)
        round(second);
    // Rounds out of time order, each with the largest answer: one taken before the newest, then the clock
    // set back by a minute.
    round(second - 3, 3000);
    round(second++);
    second -= 60;
    round(second++, 4000);
    for (; second < 3000; ++second)
        round(second);
    PathRun other = PathRunBuilder().hop(1, QStringLiteral("192.0.2.1"), { 12, 40, {} }).build();
    EXPECT_EQ(kept.of(other), G::ceiling(other));
}

TEST(PathMonitorChart, TheWindowIsTheRunUntilAnHourThenTheLastHour)
{
    const PathRun run = PathRunBuilder().steadyHop(1, QStringLiteral("192.0.2.1"), 10, 3).build();
    const auto young = G::frame(run, at(600), box);
    ASSERT_TRUE(young);
    EXPECT_EQ(young->start, run.startedAt);
    EXPECT_DOUBLE_EQ(young->x(run.startedAt), 36);
    EXPECT_DOUBLE_EQ(young->x(at(300)), 36 + 792 / 2.0);
    EXPECT_DOUBLE_EQ(young->x(at(600)), 36 + 792);

    const auto old = G::frame(run, at(7200), box);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->start, at(3600));
    EXPECT_EQ(G::clockLabels(*old, at(7200)),
        std::make_pair(formatClock(at(3600).toDateTimeLocal()), formatClock(at(7200).toDateTimeLocal())));
    // A minute later the left edge and its label move with now.
    EXPECT_EQ(G::frame(run, at(7260), box)->start, at(3660));

    // A run whose start is now draws nothing, not even the grid.
    EXPECT_FALSE(G::frame(run, run.startedAt, box));
    QImage image(box.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    PathMonitorChart::paint(painter, box, run, run.startedAt);
    painter.end();
    QImage empty(box.toSize(), QImage::Format_ARGB32_Premultiplied);
    empty.fill(Qt::transparent);
    EXPECT_EQ(image, empty);
}

TEST(PathMonitorChart, LoadSpansAndSymptomMarksStayInTheWindow)
{
    const PathRun run = PathRunBuilder()
                            .steadyHop(1, QStringLiteral("192.0.2.1"), 10, 3)
                            .load(100, 200) // ended before the window starts at 3700
                            .load(3000, 4000) // began before it: starts at the left edge
                            .load(6000, std::nullopt) // still running: reaches now
                            .symptom(3000)
                            .symptom(5000)
                            .build();
    const auto frame = G::frame(run, at(7300), box);
    ASSERT_TRUE(frame);
    const QList<QRectF> spans = G::loadSpans(run, *frame, at(7300));
    ASSERT_EQ(spans.size(), 2);
    EXPECT_DOUBLE_EQ(spans[0].left(), 36);
    EXPECT_DOUBLE_EQ(spans[0].right(), frame->x(at(4000)));
    EXPECT_DOUBLE_EQ(spans[0].top(), 8);
    EXPECT_DOUBLE_EQ(spans[0].bottom(), 312 - 18);
    EXPECT_DOUBLE_EQ(spans[1].right(), 36 + 792);
    EXPECT_EQ(G::symptomLines(run, *frame), QList<double>({ frame->x(at(5000)) }));
}

TEST(PathMonitorChart, LostProbesBreakTheLineAndSilentHopsKeepTheirColourPosition)
{
    const PathRun run = PathRunBuilder()
                            .hop(1, QStringLiteral("192.0.2.1"), { 10, 11, {}, 12, 13, {}, 14 })
                            .hop(2, std::nullopt, {})
                            .hop(3, QStringLiteral("192.0.2.3"), { {}, {}, {} })
                            .build();
    const auto frame = G::frame(run, at(60), box);
    ASSERT_TRUE(frame);
    const QList<G::HopTrace> traces = G::hopTraces(run, *frame);
    ASSERT_EQ(traces.size(), 2);
    EXPECT_EQ(traces[0].hopIndex, 0);
    ASSERT_EQ(traces[0].lines.size(), 3);
    EXPECT_EQ(traces[0].lines[0].size(), 2);
    EXPECT_EQ(traces[0].lines[2].size(), 1); // one point: nothing visible
    EXPECT_EQ(traces[0].lossTicks, QList<double>({ frame->x(at(2)), frame->x(at(5)) }));
    // The hop after the silent one is position 2 and takes the third colour; it draws only ticks.
    EXPECT_EQ(traces[1].hopIndex, 2);
    EXPECT_TRUE(traces[1].lines.isEmpty());
    EXPECT_EQ(traces[1].lossTicks.size(), 3);
    EXPECT_EQ(pathHopColor(2), QColor(0x34D399));
    EXPECT_EQ(pathHopColor(9), QColor(0x8B5CF6));
}

TEST(PathMonitorChart, AColumnKeepsItsFirstLowestHighestAndLastPoint)
{
    // Ten samples a second over an hour: about 45 per pixel column of the 792 px plot.
    PathRun run = PathRunBuilder().hop(1, QStringLiteral("192.0.2.1"), {}).build();
    for (int i = 0; i < 36000; ++i)
        run.hops[0].samples.push_back({ test::pathRunStart().addMilliseconds(i * 100), 20 + (i * 37 % 50) });
    const auto frame = G::frame(run, at(3600), box);
    ASSERT_TRUE(frame);
    const QList<G::HopTrace> traces = G::hopTraces(run, *frame);
    ASSERT_EQ(traces.size(), 1);
    ASSERT_EQ(traces[0].lines.size(), 1);
    const QPolygonF &line = traces[0].lines[0];
    EXPECT_LE(line.size(), 4 * 793);
    EXPECT_GE(line.size(), 2 * 792);
    // Every column still spans the whole range the samples took in it.
    double top = 1e9;
    double bottom = -1e9;
    for (const QPointF &point : line) {
        top = std::min(top, point.y());
        bottom = std::max(bottom, point.y());
    }
    EXPECT_DOUBLE_EQ(top, frame->y(69));
    EXPECT_DOUBLE_EQ(bottom, frame->y(20));
    EXPECT_EQ(line.first(), QPointF(frame->x(run.hops[0].samples.front().at), frame->y(20)));
    EXPECT_EQ(line.last(), QPointF(frame->x(run.hops[0].samples.back().at), frame->y(20 + (35999 * 37 % 50))));
}

QImage drawnChart(const PathRun &run, Instant now, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    PathMonitorChart::paint(painter, QSizeF(size), run, now);
    return image;
}

// The reference: the grid and labels of the run without hop lines (no address: silent hops), then every
// line and tick of `traces` by the painter.
QImage paintedChart(const PathRun &run, Instant now, QSize size, const QList<G::HopTrace> &traces)
{
    PathRun silent = run;
    for (HopSeries &series : silent.hops)
        series.hop.address.reset();
    QImage image = drawnChart(silent, now, size);
    const auto frame = G::frame(run, now, QSizeF(size));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const G::HopTrace &trace : traces) {
        painter.setPen(ChartStyle::seriesPaint(pathHopColor(trace.hopIndex), 1.5));
        for (const QPolygonF &line : trace.lines)
            painter.drawPolyline(line);
        painter.setPen(QPen(QColor(0xF87171), 1.5));
        for (const double x : trace.lossTicks)
            painter.drawLine(QPointF(x, frame->baseline()), QPointF(x, frame->baseline() - G::tickHeight));
    }
    return image;
}

// A run of fewer probes than the plot has columns, so that no sample shares its column: the chart as drawn
// now against the painter stroking every line whole, with the loss ticks, over the same chart without them.
TEST(PathMonitorChart, TheThinnedLinesDrawTheFullOnes)
{
    PathRunBuilder builder;
    for (int hop = 0; hop < 4; ++hop)
        builder.hop(hop + 1, QStringLiteral("192.0.2.%1").arg(hop + 1), {});
    PathRun run = builder.build();
    for (int hop = 0; hop < 4; ++hop)
        for (int i = 0; i < 600; ++i) {
            const bool lost = (i + hop * 7) % 97 == 0;
            run.hops[size_t(hop)].samples.push_back({ at(i * 5),
                lost ? std::optional<double>() : 5 + hop * 9 + 4 * std::sin(i * 0.05 + hop) + (i * 13 % 7) * 0.5 });
        }
    const Instant now = at(3000);
    const QSize size(836, 312);
    const auto frame = G::frame(run, now, QSizeF(size));
    ASSERT_TRUE(frame);
    const QList<G::HopTrace> traces = G::hopTraces(run, *frame);
    int points = 0;
    for (const G::HopTrace &trace : traces)
        for (const QPolygonF &line : trace.lines) {
            EXPECT_EQ(ChartGeometry::columnPoints(line), line); // nothing to thin
            points += int(line.size());
        }
    EXPECT_GT(points, 2300);

    const QImage drawn = drawnChart(run, now, size);
    const QImage reference = paintedChart(run, now, size, traces);
    const test::ImageDifference difference = test::imageDifference(drawn, reference);
    ASSERT_GT(difference.inked, 5000);
    // Over the pixels either paints they differ by under 5 % of full intensity on average: antialiased
    // edges placed to within a fraction of a pixel.
    EXPECT_LE(difference.mean, 12.0);
    EXPECT_LE(difference.largest, 128);
}

// An hour of probes once a second, three to a pixel column, each hop jumping a few pixels from probe to
// probe: the chart as drawn against the painter stroking every sample of every piece.
TEST(PathMonitorChart, ADenseRunDrawsWhatThePainterDrawsOfEverySample)
{
    constexpr int hops = 8;
    PathRunBuilder builder;
    for (int hop = 0; hop < hops; ++hop)
        builder.hop(hop + 1, QStringLiteral("192.0.2.%1").arg(hop + 1), {});
    PathRun run = builder.build();
    for (int hop = 0; hop < hops; ++hop)
        for (int i = 0; i < 3600; ++i) {
            const bool lost = (i + hop) % 97 == 0;
            const double ms = 2 + hop * 6 + 4 * std::sin(i * 0.05 + hop) + (i * 13 % 7) * 0.5 * (hop % 3);
            run.hops[size_t(hop)].samples.push_back({ at(i), lost ? std::optional<double>() : ms });
        }
    const Instant now = at(3600);
    const QSize size(1200, 300);
    const auto frame = G::frame(run, now, QSizeF(size));
    ASSERT_TRUE(frame);

    // Every sample, a lost probe ending a piece.
    QList<G::HopTrace> traces;
    for (int hop = 0; hop < hops; ++hop) {
        G::HopTrace trace { hop, { QPolygonF() }, {} };
        for (const HopSample &sample : run.hops[size_t(hop)].samples) {
            if (sample.ms) {
                trace.lines.last().append(QPointF(frame->x(sample.at), frame->y(*sample.ms)));
            } else {
                trace.lossTicks.append(frame->x(sample.at));
                if (!trace.lines.last().isEmpty())
                    trace.lines.append(QPolygonF());
            }
        }
        traces.append(trace);
    }
    const QImage drawn = drawnChart(run, now, size);
    const QImage reference = paintedChart(run, now, size, traces);
    const test::ImageDifference difference = test::imageDifference(drawn, reference);
    ASSERT_GT(difference.inked, 100000);
    // Each column shows the range its samples took, as the painter does. Where a line jumps several
    // pixels from probe to probe, the painter's antialiasing of its many overlapping slopes differs a
    // little more from a column's share than on a smooth line: under 7 % of full intensity on average,
    // no pixel off by much more than half.
    EXPECT_LE(difference.mean, 18.0);
    EXPECT_LE(difference.largest, 160);
}

// An hour of rounds once a second after an hour of them, drawn round by round into the kept picture: at
// every check it is, to the pixel, the chart drawn whole. Through a spike that raises the ceiling and the
// old one leaving the window, a silent hop that starts answering, a hop that joins, two minutes of lost
// probes, a load test and a symptom, and a pause of the clock; at two pixel densities.
TEST(PathMonitorChart, AnHourOfRoundsKeptInThePictureIsTheWholeChart)
{
    struct Case {
        QSize size;
        double pixelRatio;
    };
    const Case cases[] = { { QSize(836, 312), 1 }, { QSize(520, 230), 2 } };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size.width() << " x " << c.size.height() << " at " << c.pixelRatio);
        PathRunBuilder builder;
        for (int hop = 0; hop < 5; ++hop)
            builder.hop(hop + 1,
                hop == 2 ? std::nullopt : std::optional<QString>(QStringLiteral("192.0.2.%1").arg(hop + 1)), {});
        const auto live = std::make_shared<PathRun>(builder.build());
        const Instant start = live->startedAt;
        const auto level = [](int hop, qint64 second) {
            return 2 + hop * 6 + 4 * std::sin(double(second) * 0.05 + hop) + double(second * 13 % 7) * 0.5;
        };
        const auto take = [&](qint64 second, Instant at) {
            for (size_t hop = 0; hop < live->hops.size(); ++hop) {
                HopSeries &series = live->hops[hop];
                const bool lost = !series.hop.address || (second + qint64(hop)) % 97 == 0
                    || (second >= 5400 && second < 5520); // two minutes of nothing back
                double ms = level(int(hop), second);
                if (hop == 1 && (second == 1000 || second == 5000))
                    ms = second == 1000 ? 240 : 410; // the old spike leaves the window at 4600; the new one raises it
                series.samples.push_back({ at, lost ? std::optional<double>() : std::optional<double>(ms) });
            }
        };
        for (qint64 second = 0; second < 3600; ++second)
            take(second, start.addSeconds(second));

        PathChartPicture picture;
        const QColor background = LagwardenColors::surface;
        const QString unit = QStringLiteral("ms");
        int checked = 0;
        Instant now = start.addSeconds(3600);
        for (qint64 second = 3600; second < 7200; ++second) {
            // Rounds a second apart on the wall clock, each refresh some ms after its probes.
            now = start.addSeconds(second).addMilliseconds(40 + second * 37 % 211);
            if (second >= 6600 && second < 6620)
                continue; // the clock goes on with no round: the next one moves the picture further
            take(second, start.addSeconds(second));
            const Instant hourAgo = now.addSeconds(-3600);
            for (HopSeries &series : live->hops)
                while (!series.samples.empty() && series.samples.front().at < hourAgo)
                    series.samples.pop_front();
            if (second == 4500)
                live->hops[2].hop.address = QStringLiteral("192.0.2.3"); // the silent hop answers
            if (second == 4800)
                live->hops.push_back({ PathHop { 6, QStringLiteral("192.0.2.6") }, {}, {} });
            if (second == 6000)
                live->annotations.push_back({ now, QStringLiteral("load"), std::nullopt });
            if (second == 6090)
                live->annotations.back().until = now;
            if (second == 6300)
                live->annotations.push_back({ now, QStringLiteral("symptom"), std::nullopt });
            ++live->revision.count;
            picture.draw(live, now, c.size, c.pixelRatio, background, unit);

            const bool check = second % 300 < 2 || second == 4601 || second == 5001 || second == 5521 || second == 6091
                || (second >= 6620 && second < 6623);
            if (!check)
                continue;
            QImage whole(c.size * c.pixelRatio, QImage::Format_ARGB32_Premultiplied);
            whole.setDevicePixelRatio(c.pixelRatio);
            whole.fill(background);
            QPainter painter(&whole);
            PathMonitorChart::paint(painter, QSizeF(c.size), *live, now, unit);
            painter.end();
            const test::ImageDifference difference = test::imageDifference(picture.image(), whole);
            EXPECT_EQ(difference.largest, 0) << "after the round of second " << second;
            ++checked;
        }
        EXPECT_GT(checked, 20);
        // Most rounds drew only the edges: the whole picture for the first, each change of ceiling or hops,
        // each change of the annotations.
        EXPECT_EQ(picture.paints(), 3600 - 20);
        EXPECT_LE(picture.wholePaints(), 12);
    }
}

TEST(PathMonitorChart, PaintsARunWithLoadLossAndASymptom)
{
    PathRunBuilder builder;
    const double bases[] = { 3, 9, 14, 22, 24 };
    for (int hop = 0; hop < 5; ++hop) {
        builder.hop(hop + 1, QStringLiteral("192.0.2.%1").arg(hop + 1), {});
    }
    PathRun run = builder.load(1200, 1500).symptom(2400).build();
    for (int hop = 0; hop < 5; ++hop)
        for (int i = 0; i < 3000; ++i) {
            const bool loaded = i >= 1200 && i <= 1500;
            const bool lost = hop == 4 && i % 400 == 17;
            const double wobble = 2 * std::sin(i * 0.05 + hop) + (i * 13 % 7) * 0.4;
            run.hops[size_t(hop)].samples.push_back(
                { at(i), lost ? std::optional<double>() : bases[hop] + wobble + (loaded && hop >= 2 ? 60 : 0) });
        }
    auto chart = std::make_unique<PathMonitorChart>(QColor(Qt::transparent));
    chart->setRun(std::make_shared<PathRun>(run), at(3000));
    test::showAt(chart.get(), QSize(836, 312));
    test::grabPng(chart.get(), QStringLiteral("path-monitor-chart"));
}

// The chart keeps its picture: it is drawn anew for another revision of the run, another now or size, and
// any other repaint copies it. What the window shows is what the painter draws onto the panel under it.
TEST(PathMonitorChart, DrawsItsPictureOncePerRevisionNowAndSize)
{
    PathRunBuilder builder;
    for (int hop = 0; hop < 4; ++hop)
        builder.hop(hop + 1, QStringLiteral("192.0.2.%1").arg(hop + 1), {});
    PathRun run = builder.load(200, 320).symptom(450).build();
    for (int hop = 0; hop < 4; ++hop)
        for (int i = 0; i < 600; ++i) {
            const bool lost = hop == 3 && i % 90 == 7;
            const double ms = 4 + hop * 9 + 3 * std::sin(i * 0.07 + hop) + (i >= 200 && i <= 320 ? 40 : 0);
            run.hops[size_t(hop)].samples.push_back({ at(i), lost ? std::optional<double>() : ms });
        }
    const auto live = std::make_shared<PathRun>(run);
    QWidget panel;
    QPalette palette = panel.palette();
    palette.setColor(QPalette::Window, LagwardenColors::surface);
    panel.setPalette(palette);
    panel.setAutoFillBackground(true);
    auto *chart = new PathMonitorChart(LagwardenColors::surface, &panel);
    chart->setGeometry(0, 0, 836, 312);
    chart->setRun(live, at(600));
    test::showAt(&panel, QSize(836, 312));
    EXPECT_EQ(chart->plotPaints(), 1);

    const auto shown = [&panel] { return panel.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); };
    const auto painted = [&](Instant now) {
        QImage image(panel.grab().size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(LagwardenColors::surface);
        QPainter painter(&image);
        PathMonitorChart::paint(painter, QSizeF(836, 312), *live, now, chart->unit());
        return image;
    };
    const int grabbed = chart->plotPaints();
    EXPECT_TRUE(shown() == painted(at(600)));
    EXPECT_EQ(chart->plotPaints(), grabbed); // the grabs copied the picture

    // Repaints for other reasons, and the same run at the same revision and time, draw nothing anew.
    chart->update();
    panel.update();
    chart->setRun(live, at(600));
    test::settle();
    EXPECT_EQ(chart->plotPaints(), grabbed);

    // A round: the monitor changes the run in place and counts the change.
    for (HopSeries &series : live->hops)
        series.samples.push_back({ at(600), 90 });
    ++live->revision.count;
    chart->setRun(live, at(600));
    test::settle();
    EXPECT_EQ(chart->plotPaints(), grabbed + 1);
    EXPECT_TRUE(shown() == painted(at(600)));
    // The clock moves on with no new round: the window moves with it.
    chart->setRun(live, at(601));
    test::settle();
    EXPECT_EQ(chart->plotPaints(), grabbed + 2);
    EXPECT_TRUE(shown() == painted(at(601)));
    // Another size.
    chart->setFixedHeight(280);
    test::settle();
    EXPECT_EQ(chart->plotPaints(), grabbed + 3);
}

} // namespace
} // namespace lagwarden
