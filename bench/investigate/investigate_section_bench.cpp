// One refresh of the investigate section while monitoring, as the controller's notification after each
// round brings it: the section rebuilt and repainted where it changed (argument 0), or also drawn whole
// (argument 1), at 1300 × 1500 over a 15-hop run of an hour of rounds.
// The controller is the test kit's composition; its path monitor answers from probes that reply at once
// on a clock that moves a second at each reading, so the hour of rounds takes a few seconds; then the
// probes stop answering and the monitor stays active with its run. Nothing leaves the process.
//   build/release/bin/investigate_section_bench   (offscreen platform; no display needed)
#include <QApplication>
#include <QImage>

#include <benchmark/benchmark.h>
#include <qcoro/qcorotimer.h>

#include "../path_monitor/instant_path_probes.h"
#include "core/async.h"
#include "core/clock.h"
#include "models/investigate/path_run.h"
#include "services/investigate/path_monitor_service.h"
#include "services/investigate/path_run_store.h"
#include "services/platform/network_platform_adapter.h"
#include "services/probes/icmp_probe.h"
#include "state/app_controller.h"
#include "state/investigate/path_tools_controller.h"
#include "support/controller_kit.h"
#include "support/fake_command_runner.h"
#include "support/recording_telemetry.h"
#include "support/screen_test_kit.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "ui/design_system/theme/app_theme.h"
#include "ui/desktop/investigate/investigate_surface.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

constexpr int hopCount = 15;

// The monitor's clock: from an hour before the program's own, a second further at every reading.
class SteppingClock final : public Clock {
public:
    explicit SteppingClock(Instant start)
        : _now(start)
    {
    }
    Instant now() const override
    {
        _now = _now.addSeconds(1);
        return _now;
    }

private:
    mutable Instant _now;
};

// Answers as the instant probe does until `hold` is set; from then on never within the benchmark, so the
// round in flight keeps the monitor busy and its run unchanged.
class HoldingProbe final : public NativeHopProbe {
public:
    bool hold = false;

    QString backendName() const override { return _inner.backendName(); }
    bool readsQuotedTos() const override { return false; }
    QCoro::Task<bool> available() override { co_return true; }
    QCoro::Task<HopReply> probe(QString target, std::chrono::microseconds timeout, int ttl) override
    {
        if (hold)
            co_await QCoro::sleepFor(24h);
        co_return co_await _inner.probe(std::move(target), timeout, ttl);
    }

private:
    bench::InstantHopProbe _inner { hopCount };
};

void BM_InvestigateRefreshWhileMonitoring(benchmark::State &state)
{
    applyAppTheme(*qApp, AppTheme::build());
    const test::TempAppDirectories dirs;
    const SystemClock clock;
    test::RecordingTelemetry telemetry;
    test::ControllerKit kit(dirs.directories(), clock);
    kit.telemetry = &telemetry;
    kit.commands->setUnscripted(test::FakeCommandResponse::unavailable());
    AppServices services = kit.services();
    const SteppingClock monitorClock(clock.now().addSeconds(-3600));
    const auto probe = std::make_shared<HoldingProbe>();
    PathMonitorSettings settings;
    settings.roundInterval = 0ms;
    settings.rediscoveryInterval = 24h;
    settings.persistenceInterval = 24h;
    services.pathTools.pathMonitor = std::make_unique<PathMonitorService>(monitorClock, kit.commands,
        NetworkPlatformAdapters::forTarget(), std::make_unique<FilePathRunStore>(dirs.directories(), monitorClock),
        probe, std::make_shared<bench::InstantProtocolProbe>(), IcmpProbe::runningPlatform(), settings);
    {
        test::FeatureControllers features;
        const std::unique_ptr<AppController> owner = test::composeControllers(std::move(services), features);
        AppController &app = *owner;
        PathToolsController &tools = *features.pathTools;
        test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) == 1; });
        detach(tools.startPathMonitor(QStringLiteral("192.0.2.200")), QStringLiteral("path monitor start"));
        // The hour of rounds, up to the program's now.
        const bool filled = test::spinUntil(
            [&] {
                const auto run = tools.activePathRun();
                return run && int(run->hops.size()) >= hopCount && !run->hops.front().samples.empty()
                    && !(run->hops.front().samples.back().at < clock.now().addSeconds(-2));
            },
            120s);
        probe->hold = true;
        test::spinFor(200ms);
        if (!filled || !tools.pathMonitor().isMonitoring()) {
            state.SkipWithError("the monitor did not fill an hour of rounds");
            return;
        }
        InvestigateSurface screen(&app.connectionTest(), features.preferences.get(), nullptr, &tools,
            features.account.get(), [](const DesktopTarget &) {}, {});
        test::showAt(&screen, QSize(1300, 1500));
        QImage image(screen.size(), QImage::Format_ARGB32_Premultiplied);
        const bool wholeSection = state.range(0) != 0;
        QCoreApplication::processEvents();
        for (auto _ : state) {
            emit tools.changed();
            // The refresh, then the repaint of what it marked as changed, into the window's backing store.
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
            if (wholeSection) {
                screen.render(&image);
                benchmark::DoNotOptimize(image.constBits());
            }
        }
        const auto run = tools.activePathRun();
        state.counters["hops"] = double(run->hops.size());
        state.counters["samplesPerHop"] = double(run->hops.front().samples.size());
    }
    test::drainBackgroundWork();
}
// Argument 0: as the window shows it (only what changed is painted); 1: the whole section drawn as well.
BENCHMARK(BM_InvestigateRefreshWhileMonitoring)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace lagwarden
