#include "services/platform/unsafe_command_argument.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace lagwarden {
namespace {

TEST(UnsafeCommandArgument, AcceptsOnlyIpv4LiteralsAndHostNames)
{
    struct Case {
        QString value;
        bool ipv4;
        bool hostName;
    };
    const Case cases[] = {
        { "1.1.1.1", true, false },
        { "0.0.0.0", true, false },
        { "255.255.255.255", true, false },
        { "example.com", false, true },
        { "example.com.", false, true },
        { "localhost", false, true },
        { "xn--bcher-kva.example", false, true },
        { "a-b.c0", false, true },
        { "1e100.net", false, true },
        { QString(63, 'a') + ".example", false, true },
        // Read differently by the tools than they look: octal, shortened or single-number addresses.
        { "010.1.1.1", false, false },
        { "127.1", false, false },
        { "3232235521", false, false },
        { "256.1.1.1", false, false },
        { "1.1.1.1.", false, false },
        // Options and anything a tool could take for more than one value.
        { "-c", false, false },
        { "--help", false, false },
        { "-example.com", false, false },
        { "example-.com", false, false },
        { "", false, false },
        { ".", false, false },
        { "a..b", false, false },
        { " example.com", false, false },
        { "example.com ", false, false },
        { "exa mple.com", false, false },
        { "example.com\n", false, false },
        { "exa_mple.com", false, false },
        { "ex@mple.com", false, false },
        { "::1", false, false },
        { QString::fromUtf8("b\u00fccher.example"), false, false },
        { QString(64, 'a') + ".example", false, false },
        { QString(250, 'a').replace(QRegularExpression("(.{50})"), "\\1.") + "com", false, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        EXPECT_EQ(isIpv4Literal(c.value), c.ipv4);
        EXPECT_EQ(isHostName(c.value), c.hostName);
        if (c.ipv4 || c.hostName) {
            EXPECT_EQ(requireIpv4OrHostName(c.value), c.value);
        } else {
            try {
                requireIpv4OrHostName(c.value);
                ADD_FAILURE() << "accepted";
            } catch (const UnsafeCommandArgument &error) {
                EXPECT_EQ(error.value(), c.value);
            }
        }
    }
}

} // namespace
} // namespace lagwarden
