#pragma once

#include <optional>

#include <QString>

namespace lagwarden {

// Tells the addresses of servers on the internet from those of this machine, the local network and the
// carrier's, so that only the former become game servers.
struct PublicAddressFilter {
    // `address` as a tool prints it: surrounding blanks and a zone ("%en0") are ignored, letter case does
    // not matter, and an IPv4-mapped IPv6 address is judged as the IPv4 address inside it. It must read
    // as an address: text that does not is never public. Not public: 0/8, 10/8, 100.64/10, 127/8,
    // 169.254/16, 172.16/12, 192.0.0/24, 192.0.2/24, 192.168/16, 224/4 and above; the unspecified and
    // loopback IPv6 addresses, fe80::/10, fc00::/7 and ff00::/8.
    static bool isPublic(const QString &address);
};

// The operator the gaming screen names beside a server: "Demonware" for 185.34.52.0 to 185.34.53.255;
// none for any other address, or for text that is not an IPv4 address.
std::optional<QString> knownNetworkOwner(const QString &address);

} // namespace lagwarden
