#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include <QString>

namespace lagwarden {

// Address text from outside (a tool's output, a file) is an address only when it reads as one of these
// exactly; anything else is refused before it becomes a command argument, a probe target or a text shown.

using Ipv4Bytes = std::array<std::uint8_t, 4>;
using Ipv6Bytes = std::array<std::uint8_t, 16>;

// Dotted decimal, four parts of 0 to 255 without leading zeros: "192.0.2.1", not "192.0.2.01" or "3232235521".
std::optional<Ipv4Bytes> parseIpv4Literal(const QString &value);
bool isIpv4Literal(const QString &value);

// An IPv6 address in a standard text form ("2001:db8::7", "::ffff:203.0.113.9", either letter case),
// without brackets and without a zone ("%en0").
std::optional<Ipv6Bytes> parseIpv6Literal(const QString &value);
bool isIpv6Literal(const QString &value);

} // namespace lagwarden
