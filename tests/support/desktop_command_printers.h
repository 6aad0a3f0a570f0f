#pragma once

#include <ostream>

#include "services/platform/desktop_command_runner.h"
#include "services/platform/network_platform_adapter.h"

namespace lagwarden {

// Readable failure messages for the command runner's and the network adapter's values (GoogleTest finds
// them through the values' namespace).
void PrintTo(const DesktopCommandSpec &command, std::ostream *out);
void PrintTo(const DesktopCommandResult &result, std::ostream *out);
void PrintTo(const RouteDetails &route, std::ostream *out);

} // namespace lagwarden
