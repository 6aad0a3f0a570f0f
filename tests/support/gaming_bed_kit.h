#pragma once

#include <memory>

#include <QString>

#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/temp_app_directories.h"

namespace lagwarden {
class AppController;
class GamingController;
} // namespace lagwarden

namespace lagwarden::test {

// The controller's services for a gaming session inside the network test bed's client: the system's own
// tools (ps, ping, lsof) and the native probe, the session's pings and its stall check's rounds to
// `target` (through the bed's first router), and polls short enough to follow a game of ours in seconds.
void useGamingBed(ControllerKit &kit, const QString &target);

// What a routine of a gaming session on the bed starts from: temporary folders in which server discovery
// is granted, the fake clock, recorded telemetry and the kit of useGamingBed.
class GamingBedSession {
public:
    explicit GamingBedSession(const QString &target);
    // A controller whose start-up has ended, with its gaming controller in `features`.
    std::unique_ptr<AppController> start();
    // Ends the controllers, then waits for the programs and native probes its work had started (a
    // game-detection poll may still be listing processes, a ping may still wait for its reply: each ends
    // on its own time).
    void end(std::unique_ptr<AppController> &controller);
    GamingController &gaming() const { return *features.gaming; }

    TempAppDirectories dirs;
    FakeClock clock;
    RecordingTelemetry telemetry;
    ControllerKit kit;
    // The feature controllers of the last start, which outlive its application controller.
    mutable FeatureControllers features;
};

} // namespace lagwarden::test
