// Runs on the offscreen platform; no display needed:
//   build/release/bench/charts/chart_paint_bench   (after cmake --preset release && cmake --build --preset release)
#include <cmath>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "ui/design_system/banded_latency_chart.h"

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
BENCHMARK(BM_PaintBandedChart)->Arg(360)->Arg(3600)->Arg(36000)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_LiveChartFrame)->Arg(3600)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace lagwarden

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
