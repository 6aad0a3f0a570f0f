#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "services/platform/desktop_command_runner.h"

namespace lagwarden {

enum class IcmpOutcome { success, failed, unavailable, unparseable };

// One system ping. `rttMs` is 0 unless the outcome is success.
struct IcmpResult {
    IcmpOutcome outcome = IcmpOutcome::failed;
    double rttMs = 0.0;

    friend bool operator==(const IcmpResult &, const IcmpResult &) = default;
};

// The platforms whose ping the probe knows how to run.
enum class PingPlatform { macos, linux };

// One echo request to a target and its round trip, as the ping monitors take it. Never throws.
class PingProbe {
public:
    virtual ~PingProbe() = default;
    virtual QCoro::Task<IcmpResult> probe(QString target) const = 0;
};

// The system ping run once through the command runner: one request, the round trip read from its output.
// Used by the ping monitors, the path monitor and the game-server probes, each with its own time limit.
class IcmpProbe : public PingProbe {
public:
    // `limit` bounds one ping run (the path monitor's 3 s, the ping monitors' and game-server probes' 5 s).
    IcmpProbe(
        PingPlatform platform, std::shared_ptr<const DesktopCommandRunner> runner, std::chrono::milliseconds limit);

    // The platform this program runs on.
    static PingPlatform runningPlatform();
    // One request, waiting at most 2 s for the reply: macOS "-W 2000" (milliseconds), Linux "-W 2"
    // (seconds) with "-n" (no name lookup of the reply). Absent where the platform has no ping. Throws
    // UnsafeCommandArgument for a target that is neither an IPv4 literal nor a host name.
    static std::optional<DesktopCommandSpec> commandFor(PingPlatform platform, const QString &target);
    // Whether the ping-based tools can be offered.
    bool isSupported() const;
    // Never throws: a missing ping is unavailable, a non-zero exit, a time-out, a refused target or any
    // other failure is failed, output without a time unparseable.
    QCoro::Task<IcmpResult> probe(QString target) const override;
    // The first "=12.5 ms" or "<1 ms" (any case; "," read as "."); "<" gives 0.
    static std::optional<double> parseLatencyMs(const QString &output);

private:
    PingPlatform _platform;
    std::shared_ptr<const DesktopCommandRunner> _runner;
    std::chrono::milliseconds _limit;
};

} // namespace lagwarden
