#include "core/ipv4_address_class.h"

#include <gtest/gtest.h>

namespace lagwarden {
namespace {

TEST(Ipv4AddressClass, ParsesDottedIpv4)
{
    struct Case {
        std::optional<QString> text;
        std::optional<std::array<int, 4>> expected;
    };
    const Case cases[] = {
        { "192.0.2.1", std::array { 192, 0, 2, 1 } },
        { "0.0.0.0", std::array { 0, 0, 0, 0 } },
        { "255.255.255.255", std::array { 255, 255, 255, 255 } },
        { "010.1.1.1", std::array { 10, 1, 1, 1 } },
        { "1.2.3.256", std::nullopt },
        { "1.2.3", std::nullopt },
        { "1.2.3.4.5", std::nullopt },
        { "1.2..4", std::nullopt },
        { "1.2.3.-4", std::nullopt },
        { "1.2.3.+4", std::nullopt },
        { " 1.2.3.4", std::nullopt },
        { "example.com", std::nullopt },
        { "::1", std::nullopt },
        { "1.2.3.0004", std::nullopt },
        { "", std::nullopt },
        { std::nullopt, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.value_or("(absent)").toStdString());
        EXPECT_EQ(Ipv4AddressClass::parseIpv4(c.text), c.expected);
    }
}

TEST(Ipv4AddressClass, SortsAddressesIntoTheirClasses)
{
    struct Case {
        std::optional<QString> text;
        bool home;
        bool carrierNat;
        const char *place;
    };
    const Case cases[] = {
        { "10.0.0.1", true, false, "inside the home network" },
        // This machine: a home address for the rules, but not a place in the home network.
        { "127.0.0.1", true, false, "this machine" },
        { " 127.255.0.9 ", true, false, "this machine" },
        { "172.15.255.255", false, false, "public" },
        { "172.16.0.1", true, false, "inside the home network" },
        { "172.31.255.254", true, false, "inside the home network" },
        { "172.32.0.1", false, false, "public" },
        { "192.168.1.1", true, false, "inside the home network" },
        { "192.169.1.1", false, false, "public" },
        { "169.254.10.1", true, false, "inside the home network" },
        { "100.63.255.255", false, false, "public" },
        { "100.64.0.1", true, true, "the provider's carrier NAT" },
        { "100.127.255.254", true, true, "the provider's carrier NAT" },
        { "100.128.0.1", false, false, "public" },
        { " 100.64.0.1\n", true, true, "the provider's carrier NAT" },
        { "192.0.2.1", false, false, "public" },
        { "1.1.1.1", false, false, "public" },
        { "192.168.1", false, false, "public" },
        { "router.home", false, false, "public" },
        { "", false, false, "public" },
        { std::nullopt, false, false, "public" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.value_or("(absent)").toStdString());
        EXPECT_EQ(Ipv4AddressClass::isHomeAddress(c.text), c.home);
        EXPECT_EQ(Ipv4AddressClass::isCarrierNat(c.text), c.carrierNat);
        EXPECT_EQ(Ipv4AddressClass::isCustomerAddress(c.text), c.home && !c.carrierNat);
        EXPECT_EQ(Ipv4AddressClass::placeOf(c.text), c.place);
        EXPECT_EQ(Ipv4AddressClass::isLoopback(c.text), QString::fromLatin1(c.place) == QLatin1String("this machine"));
    }
}

} // namespace
} // namespace lagwarden
