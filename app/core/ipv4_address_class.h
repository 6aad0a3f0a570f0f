#pragma once

#include <array>
#include <optional>

#include <QString>

namespace lagwarden {

// The IPv4 address classes of the path tools: where on the way out a hop's address sits.
struct Ipv4AddressClass {
    // Each takes a text that may be absent; the class tests trim it first, and a text that
    // is absent or no dotted IPv4 address belongs to no class.
    //
    // Exactly four parts separated by ".", each a whole number from 0 to 255 (digits only).
    static std::optional<std::array<int, 4>> parseIpv4(const std::optional<QString> &text);
    // 10/8, 127/8, 172.16/12, 192.168/16, 169.254/16 and 100.64/10.
    static bool isHomeAddress(const std::optional<QString> &text);
    // 100.64.0.0/10 only.
    static bool isCarrierNat(const std::optional<QString> &text);
    // 127.0.0.0/8: this machine itself (a home address too, for the rules that ask for one).
    static bool isLoopback(const std::optional<QString> &text);
    // A home address that is not a carrier-NAT address.
    static bool isCustomerAddress(const std::optional<QString> &text);
    // "this machine", "the provider's carrier NAT", "inside the home network" or "public" (English evidence
    // text).
    static QString placeOf(const std::optional<QString> &text);
};

} // namespace lagwarden
