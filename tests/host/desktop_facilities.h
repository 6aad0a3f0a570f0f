#pragma once

#include "host/app_delegate.h"

namespace lagwarden::test {

// The desktop's own facilities with the mode chosen by the test. Every test executable runs under the
// harness, so a test of the program's ordinary life says that it is not in harness mode.
inline DesktopFacilities desktopFacilities(bool harnessMode)
{
    DesktopFacilities facilities = DesktopFacilities::system();
    facilities.harnessMode = [harnessMode] { return harnessMode; };
    return facilities;
}

} // namespace lagwarden::test
