#pragma once

#include <chrono>

#include "support/fake_command_runner.h"

namespace lagwarden::test {

// Scripts the network diagnostics' tools of the running platform with recorded output of a healthy
// connection: every DNS lookup answers, the route trace finds four hops, every no-fragment ping fits
// (a path MTU of 1500) and there is a default route. Each answer comes after `delay`.
void scriptHealthyDiagnostics(FakeCommandRunner &runner, std::chrono::milliseconds delay = {});

// The same tools, none of them on this machine: every check ends unavailable.
void scriptMissingDiagnostics(FakeCommandRunner &runner);

} // namespace lagwarden::test
