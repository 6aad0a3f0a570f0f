#include "support/gaming_bed_kit.h"

#include "services/platform/desktop_command_runner.h"
#include "services/probes/native/icmp_hop_probe.h"
#include "services/probes/native/native_hop_probe.h"
#include "services/this_pc/process_lister.h"
#include "state/app_controller.h"
#include "state/gaming/gaming_controller.h"
#include "support/wait_for.h"

namespace lagwarden::test {

using namespace std::chrono_literals;

void useGamingBed(ControllerKit &kit, const QString &target)
{
    const auto runner = std::make_shared<const ProcessDesktopCommandRunner>();
    kit.systemCommands = runner;
    kit.systemProcesses = std::make_shared<const PosixProcessLister>(runner);
    kit.makeHopProbe = [] { return nativeHopProbeForPlatform(); };
    kit.pingAddressOverride = target;
    kit.pingMonitorInterval = 50ms;
    kit.gameDetectionInterval = 100ms;
    kit.sessionStallCheck = GatewayStallSettings { 40, 20ms, 500ms, 1, target };
    kit.gameServerProbes.roundInterval = 200ms;
}

GamingBedSession::GamingBedSession(const QString &target)
    : kit(dirs.directories(), clock)
{
    dirs.writeSupportFile(QStringLiteral("game-endpoint-consent.json"),
        R"({"consent":"granted","decidedAt":"2026-01-01T00:00:00.000Z"})");
    kit.telemetry = &telemetry;
    useGamingBed(kit, target);
}

std::unique_ptr<AppController> GamingBedSession::start()
{
    auto controller = composeControllers(kit.services(), features);
    spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) > 0; }, 30s);
    return controller;
}

void GamingBedSession::end(std::unique_ptr<AppController> &controller)
{
    drainBackgroundWork();
    controller.reset();
    features.gaming.reset();
    spinUntil([] { return ProcessDesktopCommandRunner::runsInFlight() == 0; }, 10s);
    // A live ping or a server probe towards a silent target waits out its time-out after the controller
    // has gone; its frame is freed only when it ends.
    spinUntil([] { return IcmpHopProbe::probesInFlight() == 0; }, 10s);
}

} // namespace lagwarden::test
