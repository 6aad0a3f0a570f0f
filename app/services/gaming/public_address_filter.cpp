#include "services/gaming/public_address_filter.h"

#include <algorithm>

#include "core/ip_literal.h"

namespace lagwarden {

namespace {

bool isPublicIpv4(const Ipv4Bytes &bytes)
{
    const int first = bytes[0];
    const int second = bytes[1];
    const int third = bytes[2];
    if (first == 0 || first == 10 || first == 127 || first >= 224)
        return false;
    if (first == 172 && second >= 16 && second <= 31)
        return false;
    if (first == 192 && second == 168)
        return false;
    if (first == 169 && second == 254)
        return false;
    if (first == 100 && second >= 64 && second <= 127)
        return false;
    if (first == 192 && second == 0 && (third == 0 || third == 2))
        return false;
    return true;
}

// The classes are those of the address, not of its spelling: "0:0:0:0:0:0:0:1" is loopback as much as
// "::1", and "fc::1" (that is 00fc::1) lies outside fc00::/7.
bool isPublicIpv6(const Ipv6Bytes &bytes)
{
    const auto zeroUpTo = [&bytes](std::size_t count) {
        return std::all_of(
            bytes.cbegin(), bytes.cbegin() + std::ptrdiff_t(count), [](std::uint8_t b) { return b == 0; });
    };
    if (zeroUpTo(15) && (bytes[15] == 0 || bytes[15] == 1))
        return false; // :: and ::1
    if (zeroUpTo(10) && bytes[10] == 0xff && bytes[11] == 0xff)
        return isPublicIpv4({ bytes[12], bytes[13], bytes[14], bytes[15] });
    if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80)
        return false; // link-local fe80::/10
    if ((bytes[0] & 0xfe) == 0xfc)
        return false; // unique local fc00::/7
    if (bytes[0] == 0xff)
        return false; // multicast
    return true;
}

} // namespace

bool PublicAddressFilter::isPublic(const QString &address)
{
    QString text = address.trimmed();
    if (const qsizetype zone = text.indexOf(QLatin1Char('%')); zone > 0)
        text.truncate(zone);
    text = text.toLower();
    if (text.startsWith(QLatin1String("::ffff:")) && text.contains(QLatin1Char('.')))
        text = text.mid(7);
    if (text.isEmpty())
        return false;
    if (text.contains(QLatin1Char(':'))) {
        const std::optional<Ipv6Bytes> bytes = parseIpv6Literal(text);
        return bytes && isPublicIpv6(*bytes);
    }
    const std::optional<Ipv4Bytes> bytes = parseIpv4Literal(text);
    return bytes && isPublicIpv4(*bytes);
}

std::optional<QString> knownNetworkOwner(const QString &address)
{
    const std::optional<Ipv4Bytes> bytes = parseIpv4Literal(address);
    if (bytes && (*bytes)[0] == 185 && (*bytes)[1] == 34 && ((*bytes)[2] == 52 || (*bytes)[2] == 53))
        return QStringLiteral("Demonware");
    return std::nullopt;
}

} // namespace lagwarden
