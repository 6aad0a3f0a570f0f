#pragma once

#include "models/home/connection_test_config.h"
#include "services/home/connection_test_service.h"

namespace lagwarden::test {

// Phases short enough for a whole test against the measurement-server stand-in on 127.0.0.1 in about three
// seconds, with a quarter of the streams (the user's 16 become 4, the background check's 8 become 2).
ConnectionTestConfig withShortPhases(ConnectionTestConfig config = {});

// The test service's fixed intervals and limits, shortened to go with those phases.
ConnectionTestTimings shortConnectionTestTimings();

} // namespace lagwarden::test
