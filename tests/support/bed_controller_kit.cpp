#include "support/bed_controller_kit.h"

#include "services/probes/native/native_hop_probe.h"
#include "support/network_test_bed.h"

namespace lagwarden::test {

BedControllerKit::BedControllerKit()
    : kit(dirs.directories(), clock)
{
    kit.telemetry = &telemetry;
    kit.makeHopProbe = nativeHopProbeForPlatform;
}

void BedTest::SetUp()
{
    if (const auto reason = NetworkTestBed::unavailableReason())
        GTEST_SKIP() << reason->toStdString();
}

} // namespace lagwarden::test
