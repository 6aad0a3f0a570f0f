#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <QString>

#include <qcoro/qcorotask.h>

#include "models/investigate/path_run.h"

namespace lagwarden {

class DesktopCommandRunner;
class NetworkPlatformAdapter;

// Finds the route to a target with the system's traceroute, for the path monitor when no native probe can
// be used. The adapter gives the command lines of the platform, tried in turn.
class PathTrace {
public:
    // `limit` bounds one traceroute run (40 s).
    PathTrace(const NetworkPlatformAdapter &adapter, std::shared_ptr<const DesktopCommandRunner> runner,
        std::chrono::milliseconds limit = std::chrono::seconds(40));

    // The hops of the first command whose output names at least one hop's address, whatever its exit status;
    // nothing when none does (a missing tool, a time-out, bad output) or the target is neither an IPv4
    // literal nor a host name. Never throws.
    QCoro::Task<std::optional<std::vector<PathHop>>> discover(QString target) const;
    // One hop per TTL the output names (1 to 64), ascending; a TTL named twice keeps its first line unless
    // only a later one has an address. Lines of the local host ("[LOCALHOST]") and others are skipped.
    static std::vector<PathHop> parse(const QString &output);

private:
    const NetworkPlatformAdapter &_adapter;
    std::shared_ptr<const DesktopCommandRunner> _runner;
    std::chrono::milliseconds _limit;
};

} // namespace lagwarden
