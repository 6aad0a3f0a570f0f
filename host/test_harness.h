#pragma once

namespace lagwarden {

// Whether the platform's automated test harness is loaded in this process: its test-case base class can
// be looked up by name at run time. The harness here is GoogleTest, whose base class is testing::Test; a
// test executable makes the class visible by name, the program itself never links the harness.
bool testHarnessLoaded();

} // namespace lagwarden
