#include "support/short_connection_test.h"

namespace lagwarden::test {

using namespace std::chrono_literals;

ConnectionTestConfig withShortPhases(ConnectionTestConfig config)
{
    config.downloadDuration = 600ms;
    config.uploadDuration = 600ms;
    // Both directions and the latency under load at once: on a loaded machine a shorter phase may end
    // before one direction has moved a byte or a probe has come back, which the test reports as failed.
    config.combinedDuration = 1s;
    config.warmupDuration = 100ms;
    config.rampInterval = 150ms;
    config.idleProbeCount = 5;
    config.probeInterval = 30ms;
    config.downloadStreams /= 4;
    config.uploadStreams /= 4;
    return config;
}

ConnectionTestTimings shortConnectionTestTimings()
{
    ConnectionTestTimings timings;
    timings.progressTick = 50ms;
    timings.probePause = 5ms;
    timings.phasePause = 20ms;
    timings.streamHeadLimit = 1s;
    timings.streamGrace = 500ms;
    timings.contextLimit = 1s;
    timings.enrichmentLimit = 1s;
    return timings;
}

} // namespace lagwarden::test
