#include "core/ip_literal.h"

#include <gtest/gtest.h>

namespace lagwarden {
namespace {

TEST(IpLiterals, ReadOnlyTheStandardForms)
{
    EXPECT_EQ(parseIpv4Literal("203.0.113.9"), (Ipv4Bytes { 203, 0, 113, 9 }));
    EXPECT_EQ(parseIpv4Literal("0.0.0.0"), (Ipv4Bytes { 0, 0, 0, 0 }));
    for (const char *bad : { "1.2.3", "1.2.3.4.", "01.2.3.4", "1.2.3.4 ", "1.2.3.-4", "1.2.3.4a", "256.1.1.1", "" })
        EXPECT_FALSE(isIpv4Literal(bad)) << bad;
    const std::optional<Ipv6Bytes> mapped = parseIpv6Literal("::ffff:203.0.113.9");
    ASSERT_TRUE(mapped.has_value());
    EXPECT_EQ((*mapped)[10], 0xff);
    EXPECT_EQ((*mapped)[12], 203);
    for (const char *good : { "::", "::1", "2001:db8::7", "2001:DB8:0:0:0:0:0:7", "fe80::1" })
        EXPECT_TRUE(isIpv6Literal(good)) << good;
    for (const char *bad : { "[::1]", "fe80::1%en0", "2001:db8:::7", "1::2::3", "12345::1", " ::1", "::1 ", ":", "",
             "203.0.113.9", "::ffff:203.0.113.09", "::g" })
        EXPECT_FALSE(isIpv6Literal(bad)) << bad;
    EXPECT_FALSE(isIpv6Literal(QStringLiteral("::\u0661"))); // an Arabic-Indic digit
}

} // namespace
} // namespace lagwarden
