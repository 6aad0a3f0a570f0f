#pragma once

#include <ostream>

#include "services/desktop/desktop_command_runner.h"

namespace lagwarden {

// Readable failure messages for the command runner's values (GoogleTest finds them through the values'
// namespace).
void PrintTo(const DesktopCommandSpec &command, std::ostream *out);
void PrintTo(const DesktopCommandResult &result, std::ostream *out);

} // namespace lagwarden
