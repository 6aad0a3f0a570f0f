// Runs on the offscreen platform; no display needed:
//   build/release/bench/device_care/device_care_bench   (after cmake --preset release && cmake --build --preset
//   release --target device_care_bench)
#include <memory>

#include <QTemporaryDir>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include "../support/bench_kit.h"
#include "channels/messenger.h"
#include "channels/method_channel.h"
#include "core/async.h"
#include "core/clock.h"
#include "host/performance_sample.h"
#include "services/platform/desktop_system_counters.h"
#include "services/this_pc/memory_reader.h"
#include "services/this_pc/performance_monitor.h"
#include "state/app_controller.h"
#include "state/this_pc/device_care_controller.h"
#include "ui/desktop/home/home_surface.h"
#include "ui/runtime/paint_timing_filter.h"

namespace lagwarden {
namespace {

using bench::spinUntil;
using bench::stillClock;

// One reading of this machine: meminfo, vmstat, the pressure file and every process's statm and
// executable.
void memoryReading(benchmark::State &state)
{
    const LinuxMemoryReader reader(stillClock());
    int apps = 0;
    for (auto _ : state) {
        const MemorySample sample = reader.readNow();
        apps = int(sample.apps.size());
        benchmark::DoNotOptimize(sample);
    }
    state.counters["apps"] = apps;
}

QCoro::Task<MethodReply> answerSample(MethodCall)
{
    co_return MethodReply::success(performanceSample());
}

QCoro::Task<QCborMap> readCounters(const DesktopSystemCounters *counters)
{
    co_return co_await readPerformanceCounters(*counters);
}

// One refresh of the performance monitor: the host's counters through the channel, this process's
// resident size, the frame percentile of 60 frames and the processor shares against the previous reading.
void performanceRefresh(benchmark::State &state)
{
    Messenger messenger;
    MethodChannel host(QStringLiteral("lagwarden/performance"), messenger.host());
    host.setMethodCallHandler(answerSample);
    const DesktopSystemCounters counters(messenger.app());
    PerformanceMonitor monitor(
        nullptr, nullptr, [&counters] { return readCounters(&counters); }, stillClock(),
        PerformanceTimings { std::chrono::hours(1), std::chrono::hours(1), std::chrono::hours(1) });
    struct Frames final : FrameTimingSource {
        std::function<void(const QList<FrameTiming> &)> report;
        void startFrameTimings(std::function<void(const QList<FrameTiming> &)> onFrames) override
        {
            report = std::move(onFrames);
        }
        void stopFrameTimings() override { report = nullptr; }
    } frames;
    monitor.setFrameTimingSource(&frames);
    monitor.acquire();
    spinUntil([&] { return !monitor.isRefreshing(); });
    QList<FrameTiming> sixty;
    for (int i = 0; i < 60; ++i)
        sixty.append({ 0.0, 1.0 + i * 0.1 });
    for (auto _ : state) {
        frames.report(sixty);
        detach(monitor.refresh(), QStringLiteral("bench"));
        spinUntil([&] { return !monitor.isRefreshing(); });
    }
    monitor.release();
    state.counters["keys"] = double(monitor.latest() ? monitor.latest()->values.size() : 0);
}

struct ShownHome {
    QTemporaryDir folder;
    // The program's controllers, its children, deleted in the order made.
    QObject owner;
    AppControllers controllers;
    std::unique_ptr<QWidget> window;
    std::unique_ptr<PaintTimingFilter> filter;
    int frames = 0;
};

// A started controller without results and its Home in a 1440 × 900 window.
std::unique_ptr<ShownHome> showHome()
{
    auto shown = std::make_unique<ShownHome>();
    const AppDirectories directories = AppDirectories::under(shown->folder.path());
    shown->controllers = bench::composeProgramUnder(directories, shown->owner);
    AppController *controller = shown->controllers.app;
    spinUntil([controller] { return !controller->isLoading(); });
    shown->window = std::make_unique<QWidget>();
    auto *layout = new QVBoxLayout(shown->window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new HomeSurface(shown->controllers.connectionTest, nullptr, controller->measurements(),
        controller->clock(), nullptr, shown->controllers.deviceCare, nullptr, nullptr, {}));
    shown->window->resize(1440, 900);
    shown->window->show();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    shown->filter = std::make_unique<PaintTimingFilter>(shown->window.get());
    return shown;
}

// One full paint pass of Home (every widget of the window repainted), with the paint-timing filter off
// (0) or timing the pass (1).
void homeFrame(benchmark::State &state)
{
    const std::unique_ptr<ShownHome> shown = showHome();
    if (state.range(0) == 1)
        shown->filter->startFrameTimings(
            [raw = shown.get()](const QList<FrameTiming> &frames) { raw->frames += int(frames.size()); });
    for (auto _ : state)
        shown->window->repaint();
    if (state.range(0) == 1 && shown->frames == 0)
        qFatal("the filter saw no frame");
    state.counters["frames"] = shown->frames;
}

// The filter alone: a paint pass of a small window that paints nothing, with the filter off (0) or timing
// the pass (1); the difference is what the filter adds to every frame.
void emptyFrame(benchmark::State &state)
{
    QWidget window;
    window.resize(64, 64);
    window.show();
    QCoreApplication::processEvents();
    PaintTimingFilter filter(&window);
    int frames = 0;
    if (state.range(0) == 1)
        filter.startFrameTimings([&frames](const QList<FrameTiming> &timed) { frames += int(timed.size()); });
    for (auto _ : state)
        window.repaint();
    state.counters["frames"] = frames;
}

} // namespace
} // namespace lagwarden

BENCHMARK(lagwarden::emptyFrame)->ArgName("filtered")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(lagwarden::memoryReading)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(lagwarden::performanceRefresh)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(lagwarden::homeFrame)
    ->ArgName("filtered")
    ->Arg(0)
    ->Arg(1)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMicrosecond);
