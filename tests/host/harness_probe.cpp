#include <cstdio>

#include "host/test_harness.h"

// A process without the test harness, linked like the program: tells what the host's lookup finds.
int main()
{
    std::puts(lagwarden::testHarnessLoaded() ? "harness" : "no harness");
    return 0;
}
