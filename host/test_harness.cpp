#include "host/test_harness.h"

#include <dlfcn.h>

namespace lagwarden {

namespace {
// The type information of testing::Test, by its mangled name.
constexpr char harnessBaseClassSymbol[] = "_ZTIN7testing4TestE";
} // namespace

bool testHarnessLoaded()
{
    return dlsym(RTLD_DEFAULT, harnessBaseClassSymbol) != nullptr;
}

} // namespace lagwarden
