#pragma once

#include <gtest/gtest.h>

#include "core/clock.h"
#include "support/controller_kit.h"
#include "support/recording_telemetry.h"
#include "support/temp_app_directories.h"

namespace lagwarden::test {

// What a routine of the controller inside the network test bed's client starts from: temporary folders,
// the system's clock, recorded telemetry and a kit with the native hop probe. The routine then sets what
// its check needs (targets, rounds, the measurement server).
class BedControllerKit {
public:
    BedControllerKit();
    BedControllerKit(const BedControllerKit &) = delete;
    BedControllerKit &operator=(const BedControllerKit &) = delete;

    TempAppDirectories dirs;
    SystemClock clock;
    RecordingTelemetry telemetry;
    ControllerKit kit;
};

// A test that needs the bed: skipped, with the reason, on a machine where none can be built.
class BedTest : public ::testing::Test {
protected:
    void SetUp() override;
};

} // namespace lagwarden::test
