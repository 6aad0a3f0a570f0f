#include "core/ip_literal.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <QStringList>

namespace lagwarden {

std::optional<Ipv4Bytes> parseIpv4Literal(const QString &value)
{
    const QStringList parts = value.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    Ipv4Bytes bytes {};
    for (qsizetype index = 0; index < 4; ++index) {
        const QString &part = parts[index];
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.front() == QLatin1Char('0')))
            return std::nullopt;
        int number = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
            number = number * 10 + (c.unicode() - '0');
        }
        if (number > 255)
            return std::nullopt;
        bytes[std::size_t(index)] = std::uint8_t(number);
    }
    return bytes;
}

bool isIpv4Literal(const QString &value)
{
    return parseIpv4Literal(value).has_value();
}

std::optional<Ipv6Bytes> parseIpv6Literal(const QString &value)
{
    // inet_pton takes exactly the standard forms: no brackets, no zone, no blanks, at most one "::".
    if (value.isEmpty() || value.size() > 45)
        return std::nullopt;
    for (const QChar c : value) {
        if (c.unicode() > 0x7f)
            return std::nullopt;
    }
    in6_addr address {};
    if (::inet_pton(AF_INET6, value.toLatin1().constData(), &address) != 1)
        return std::nullopt;
    Ipv6Bytes bytes {};
    for (std::size_t index = 0; index < bytes.size(); ++index)
        bytes[index] = address.s6_addr[index];
    return bytes;
}

bool isIpv6Literal(const QString &value)
{
    return parseIpv6Literal(value).has_value();
}

} // namespace lagwarden
