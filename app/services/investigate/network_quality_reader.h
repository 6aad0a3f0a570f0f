#pragma once

#include <chrono>
#include <memory>

#include <qcoro/qcorotask.h>

#include "models/investigate/network_quality_result.h"

namespace lagwarden {

class Clock;
class DesktopCommandRunner;

// Runs the system's network-quality tool once and reads its result. The controller owns one and runs it
// on the user's request from the investigate screen. Only macOS has the tool: elsewhere it cannot start,
// and every run is `unsupported`.
class NetworkQualityReader {
public:
    static constexpr std::chrono::milliseconds limit = std::chrono::seconds(60);

    NetworkQualityReader(std::shared_ptr<const DesktopCommandRunner> runner, const Clock &clock);

    // "/usr/bin/networkQuality -c" through the command runner. Never fails: every outcome is a result,
    // stamped with the time the run ended.
    QCoro::Task<NetworkQualityResult> run() const;

private:
    std::shared_ptr<const DesktopCommandRunner> _runner;
    const Clock &_clock;
};

} // namespace lagwarden
