#pragma once

#include "host/app_delegate.h"

namespace lagwarden::test {

// The desktop's own facilities with the mode chosen by the test: a test of a run that ends with its last
// window asks for harness mode, a test of the program's ordinary life does not.
inline DesktopFacilities desktopFacilities(bool harnessMode)
{
    DesktopFacilities facilities = DesktopFacilities::system();
    facilities.harnessMode = [harnessMode] { return harnessMode; };
    return facilities;
}

} // namespace lagwarden::test
