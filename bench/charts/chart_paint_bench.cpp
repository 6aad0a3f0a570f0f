// Runs on the offscreen platform; no display needed:
//   build/release/bin/chart_paint_bench   (after cmake --preset release && cmake --build --preset release)
// The CPU column is the processor time of the whole process: the raster engine fills large areas on
// threads of its own, whose time the painting thread's alone would leave out.
#include <cmath>
#include <deque>
#include <memory>

#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "models/investigate/path_run.h"
#include "ui/design_system/charts/banded_latency_chart.h"
#include "ui/desktop/investigate/path_monitor_chart.h"
#include "ui/desktop/investigate/path_trace_card.h"

namespace lagwarden {
namespace {

// A test's four phases sharing `points` samples: a quiet idle phase, then loaded phases that rise and
// wobble the way bufferbloat does.
BandedLatencyChartProps testChart(int points)
{
    const int perPhase = points / 4;
    const auto phase = [perPhase](QColor color, QString label, double base, double swing, double opacity) {
        LatencyPhase result { color, {}, std::move(label), opacity, false };
        result.samples.reserve(perPhase);
        for (int i = 0; i < perPhase; ++i)
            result.samples.append(base + swing * (0.5 + 0.5 * std::sin(i * 0.07)) + (i % 7) * 0.3);
        return result;
    };
    BandedLatencyChartProps props;
    props.key = QStringLiteral("bench");
    props.phases = {
        phase(QColor(0x4A, 0xDE, 0x80), QStringLiteral("Idle · 18 ms"), 18, 2, 0.035),
        phase(QColor(0x22, 0xD3, 0xEE), QStringLiteral("Download · 96 ms"), 40, 90, 0.045),
        phase(QColor(0xFB, 0x92, 0x3C), QStringLiteral("Upload · 140 ms"), 60, 120, 0.06),
        phase(QColor(0xE0, 0x40, 0xFB), QStringLiteral("Combined · 180 ms"), 80, 150, 0.045),
    };
    props.referenceMs = 18;
    props.gridLines = 4;
    return props;
}

// The chart's own painting into a 1200 × 300 image, as the widget's plot cache does on a new size or
// new samples.
void BM_PaintBandedChart(benchmark::State &state)
{
    const BandedLatencyChartProps props = testChart(static_cast<int>(state.range(0)));
    QImage image(1200, 300, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        BandedLatencyChart::paint(painter, QSizeF(1200, 300), props);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PaintBandedChart)->Arg(360)->Arg(3600)->Arg(36000)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The widget on screen during a live test: every progress event brings one more sample, so each frame
// paints the plot anew and the inspection over it.
void BM_LiveChartFrame(benchmark::State &state)
{
    BandedLatencyChartProps props = testChart(static_cast<int>(state.range(0)));
    props.live = true;
    BandedLatencyChart chart(props);
    chart.resize(1200, 300);
    QImage image(1200, 300, QImage::Format_ARGB32_Premultiplied);
    double next = 100;
    for (auto _ : state) {
        props.phases.last().samples.append(next);
        next = next > 200 ? 100 : next + 1;
        chart.setProps(props);
        chart.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_LiveChartFrame)->Arg(3600)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// A path run of `hops` hops watched for `points` rounds, one a second (more than an hour's rounds are
// spread over the hour), each hop wobbling around its own level, every 97th probe lost, with a load test
// and a symptom mark.
PathRun pathRun(int points, int hops)
{
    PathRun run;
    run.target = QStringLiteral("192.0.2.200");
    const Instant now = Instant::fromMilliseconds(1'772'452'800'000);
    const qint64 stepMicros = std::max<qint64>(1, 3'600'000'000LL / points);
    run.startedAt = now.addMicroseconds(-stepMicros * points);
    for (int hop = 0; hop < hops; ++hop) {
        HopSeries series { PathHop { hop + 1, QStringLiteral("192.0.2.%1").arg(hop + 1) }, {}, {} };
        for (int i = 0; i < points; ++i) {
            const bool lost = (i + hop) % 97 == 0;
            const double ms = 2 + hop * 3 + 4 * std::sin(i * 0.05 + hop) + (i * 13 % 7) * 0.5;
            series.samples.push_back({ run.startedAt.addMicroseconds(stepMicros * i),
                lost ? std::optional<double>() : std::optional<double>(ms) });
        }
        run.hops.push_back(std::move(series));
    }
    run.annotations.push_back({ run.startedAt.addMicroseconds(stepMicros * points / 3), QStringLiteral("load"),
        run.startedAt.addMicroseconds(stepMicros * points / 2) });
    run.annotations.push_back(
        { run.startedAt.addMicroseconds(stepMicros * points * 3 / 4), QStringLiteral("symptom"), std::nullopt });
    return run;
}

Instant pathRunEnd(const PathRun &run)
{
    return run.hops.front().samples.back().at.addSeconds(1);
}

// The hop chart of a 30-hop run into a 1200 × 300 image, as each refresh of the trace card paints it.
void BM_PaintPathChart(benchmark::State &state)
{
    const PathRun run = pathRun(static_cast<int>(state.range(0)), 30);
    const Instant now = pathRunEnd(run);
    QImage image(1200, 300, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::transparent);
        QPainter painter(&image);
        PathMonitorChart::paint(painter, QSizeF(1200, 300), run, now);
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 30);
}
BENCHMARK(BM_PaintPathChart)->Arg(360)->Arg(3600)->Arg(36000)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// One round of the 30-hop chart of a run an hour old, 1200 × 300, as the trace card hands it on: each hop's
// newest sample a second later, the oldest leaving, now a second on. Argument 0 draws the picture whole each
// round; 1 keeps it and draws only its edges where that gives the same pixels.
void BM_PathChartRound(benchmark::State &state)
{
    const auto run = std::make_shared<PathRun>(pathRun(3600, 30));
    Instant now = pathRunEnd(*run);
    PathChartPicture picture;
    const bool kept = state.range(0) == 1;
    qint64 round = 0;
    for (auto _ : state) {
        ++round;
        for (size_t hop = 0; hop < run->hops.size(); ++hop) {
            std::deque<HopSample> &samples = run->hops[hop].samples;
            const double ms = 2 + double(hop) * 3 + 4 * std::sin(double(round) * 0.05 + double(hop));
            samples.push_back(
                { now.addMilliseconds(-30), (round + qint64(hop)) % 97 == 0 ? std::nullopt : std::optional(ms) });
            samples.pop_front();
        }
        ++run->revision.count;
        if (!kept)
            picture.invalidate();
        picture.draw(run, now, QSize(1200, 300), 1, QColor(0x101015), QStringLiteral("ms"));
        benchmark::DoNotOptimize(picture.image().constBits());
        now = now.addMilliseconds(1000);
    }
    state.counters["whole"] = double(picture.wholePaints());
}
BENCHMARK(BM_PathChartRound)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// One refresh of the trace card while monitoring a 15-hop run an hour old: new props (verdict, hop table,
// transports) and the card drawn at the section's width.
void BM_TraceCardRefresh(benchmark::State &state)
{
    const auto run = std::make_shared<const PathRun>(pathRun(3600, 15));
    const Instant now = pathRunEnd(*run);
    PathTraceCard card;
    card.resize(1200, 1000);
    QImage image(1200, 1000, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        card.setCardProps({ run, true, false, false, now, std::nullopt, [] {}, [] {} });
        card.resize(1200, card.heightForWidth(1200));
        card.render(&image);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_TraceCardRefresh)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace lagwarden
