#include "ui/desktop/fix/upload_limit_section.h"

#include <cmath>

#include <gtest/gtest.h>

#include "ui/desktop/display_format.h"

namespace lagwarden {
namespace {

TEST(UploadLimitRate, ChoosesTheDecimalsBeforeRounding)
{
    const std::pair<double, const char *> cases[] = {
        { 2'500'000, "2.5" },
        { 0, "0.0" },
        { 9'940'000, "9.9" },
        { 9'960'000, "10.0" }, // just under 10 keeps its decimal
        { 10'000'000, "10" },
        { 12'600'000, "13" },
        { 250'000'000, "250" },
        { 1'150'000, "1.1" }, // 1.15 lies just below the half in binary
        { 250'000, "0.3" }, // an exact half rounds up
        { 1'250'000, "1.3" },
        { 10'500'000, "11" },
    };
    for (const auto &[rate, text] : cases) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(upload_limit::formatMbps(rate), QString::fromLatin1(text));
    }
    // Not a number counts as below 10; the shell's formatter of the same name stays what it was.
    EXPECT_EQ(upload_limit::formatMbps(std::nan("")), QStringLiteral("NaN"));
    EXPECT_EQ(formatMbps(12.6), QStringLiteral("12.6"));
}

} // namespace
} // namespace lagwarden
