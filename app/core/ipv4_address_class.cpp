#include "core/ipv4_address_class.h"

#include <QStringList>

namespace lagwarden {

std::optional<std::array<int, 4>> Ipv4AddressClass::parseIpv4(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    const QStringList parts = text->split(QLatin1Char('.'));
    if (parts.size() != 4)
        return std::nullopt;
    std::array<int, 4> octets {};
    for (int i = 0; i < 4; ++i) {
        const QString &part = parts[i];
        if (part.isEmpty() || part.size() > 3)
            return std::nullopt;
        int value = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return std::nullopt;
            value = value * 10 + (c.unicode() - '0');
        }
        if (value > 255)
            return std::nullopt;
        octets[i] = value;
    }
    return octets;
}

namespace {
std::optional<std::array<int, 4>> trimmedOctets(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    return Ipv4AddressClass::parseIpv4(text->trimmed());
}

bool inCarrierNat(const std::array<int, 4> &a)
{
    return a[0] == 100 && a[1] >= 64 && a[1] <= 127;
}
} // namespace

bool Ipv4AddressClass::isHomeAddress(const std::optional<QString> &text)
{
    const auto a = trimmedOctets(text);
    if (!a)
        return false;
    return (*a)[0] == 10 || (*a)[0] == 127 || ((*a)[0] == 172 && (*a)[1] >= 16 && (*a)[1] <= 31)
        || ((*a)[0] == 192 && (*a)[1] == 168) || ((*a)[0] == 169 && (*a)[1] == 254) || inCarrierNat(*a);
}

bool Ipv4AddressClass::isCarrierNat(const std::optional<QString> &text)
{
    const auto a = trimmedOctets(text);
    return a && inCarrierNat(*a);
}

bool Ipv4AddressClass::isLoopback(const std::optional<QString> &text)
{
    const auto a = trimmedOctets(text);
    return a && (*a)[0] == 127;
}

bool Ipv4AddressClass::isCustomerAddress(const std::optional<QString> &text)
{
    return isHomeAddress(text) && !isCarrierNat(text);
}

QString Ipv4AddressClass::placeOf(const std::optional<QString> &text)
{
    if (isLoopback(text))
        return QStringLiteral("this machine");
    if (isCarrierNat(text))
        return QStringLiteral("the provider's carrier NAT");
    if (isHomeAddress(text))
        return QStringLiteral("inside the home network");
    return QStringLiteral("public");
}

} // namespace lagwarden
