#include "services/investigate/mac_vendors.h"

#include <QHash>
#include <QList>

namespace lagwarden {

namespace {

struct Vendor {
    QString name;
    NetworkDeviceKind kind;
};

struct VendorPrefixes {
    const char *name;
    NetworkDeviceKind kind;
    QList<const char *> prefixes;
};

const QHash<QString, Vendor> &vendorTable()
{
    using K = NetworkDeviceKind;
    static const QHash<QString, Vendor> table = [] {
        const VendorPrefixes rows[] = {
            { "Apple", K::unknown, { "3C0754", "A45E60", "F0989D", "8863DF", "040CCE", "AC87A3", "D02598", "9C207B" } },
            { "Samsung", K::unknown, { "F008F1", "5CF6DC", "8425DB", "C87E75" } },
            { "Google", K::unknown, { "3C5AB4", "F4F5D8", "1CF29A", "6466B3" } },
            { "Amazon", K::smartHome, { "44650D", "FCA183", "68549D", "0C47C9" } },
            { "Nintendo", K::gameConsole, { "7CBB8A", "98B6E9", "0403D6" } },
            { "Sony", K::gameConsole, { "5C521E", "FC0FE6", "00041F" } },
            { "Microsoft", K::gameConsole, { "7CED8D", "3C8375" } },
            { "Microsoft", K::unknown, { "000D3A" } },
            { "Roku", K::television, { "CC6DA0", "B0A737" } },
            { "LG", K::television, { "D8B190", "CC2D8C" } },
            { "Vizio", K::television, { "10771B" } },
            { "TP-Link", K::router, { "D8074F", "5C628B", "A42BB0" } },
            { "Netgear", K::router, { "9C3DCF", "2C3033", "A0040B", "00095B" } },
            { "Ubiquiti", K::accessPoint, { "245A4C", "788A20", "FCECDA" } },
            { "eero", K::accessPoint, { "F0B3EC", "3C8AE5" } },
            { "ASUS", K::router, { "000C43", "1C872C" } },
            { "Cisco", K::router, { "0018E7" } },
            { "D-Link", K::router, { "002401" } },
            { "Raspberry Pi", K::computer, { "B827EB", "DCA632", "E45F01" } },
            { "Microsoft Hyper-V", K::computer, { "00155D" } },
            { "Intel", K::computer, { "001B21", "8C164D" } },
            { "ASUSTek", K::computer, { "3497F6" } },
            { "Compal", K::computer, { "9C5A44" } },
            { "Hewlett Packard", K::computer, { "B0227A", "3CA82A" } },
            { "Dell", K::computer, { "18DBF2", "F8BC12", "54BF64" } },
            { "Dell", K::printer, { "00219B" } },
            { "Brother", K::printer, { "002673", "30055C" } },
            { "Kyocera", K::printer, { "0017C8" } },
            // 00:00:85 is one of Canon's registered organisational identifiers.
            { "Canon", K::printer, { "000085" } },
            { "Espressif", K::smartHome, { "5CCF7F", "240AC4", "3C6105", "B4E62D" } },
            { "Philips Hue", K::smartHome, { "001788", "ECB5FA" } },
            { "Sonos", K::smartHome, { "000E58", "5CAAFD", "347E5C" } },
        };
        QHash<QString, Vendor> map;
        for (const VendorPrefixes &row : rows)
            for (const char *prefix : row.prefixes)
                map.insert(QString::fromLatin1(prefix), Vendor { QString::fromUtf8(row.name), row.kind });
        return map;
    }();
    return table;
}

const Vendor *vendorFor(const QString &mac)
{
    const QString digits = MacVendors::normalize(mac);
    if (digits.size() < 6)
        return nullptr;
    const auto &table = vendorTable();
    const auto it = table.constFind(digits.left(6));
    return it == table.constEnd() ? nullptr : &*it;
}

} // namespace

QString MacVendors::normalize(const QString &text)
{
    QString digits;
    digits.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F'))
            digits.append(c.toUpper());
    }
    return digits;
}

std::optional<QString> MacVendors::vendorOf(const QString &mac)
{
    const Vendor *vendor = vendorFor(mac);
    return vendor ? std::optional<QString>(vendor->name) : std::nullopt;
}

NetworkDeviceKind MacVendors::kindOf(const QString &mac)
{
    const Vendor *vendor = vendorFor(mac);
    return vendor ? vendor->kind : NetworkDeviceKind::unknown;
}

bool MacVendors::isRandomized(const QString &mac)
{
    const QString digits = normalize(mac);
    if (digits.size() < 2)
        return false;
    bool ok = false;
    const int firstByte = digits.left(2).toInt(&ok, 16);
    return ok && (firstByte & 0x02) != 0;
}

NetworkDeviceKind MacVendors::kindOfHostname(const std::optional<QString> &hostname)
{
    if (!hostname || hostname->isEmpty())
        return NetworkDeviceKind::unknown;
    using K = NetworkDeviceKind;
    struct Group {
        NetworkDeviceKind kind;
        QList<const char *> keywords;
    };
    // Tried in this order: "android-tv" is a phone, because phones come before televisions.
    static const Group groups[] = {
        { K::phone, { "iphone", "android", "pixel", "galaxy", "oneplus" } },
        { K::tablet, { "ipad", "tablet", "kindle" } },
        { K::computer, { "macbook", "imac", "desktop", "laptop", "pc", "thinkpad" } },
        { K::gameConsole, { "playstation", "ps4", "ps5", "xbox", "switch", "steamdeck" } },
        { K::television, { "tv", "roku", "firestick", "chromecast", "appletv", "shield" } },
        { K::printer, { "printer", "officejet", "envy", "laserjet", "brother" } },
        { K::router, { "router", "gateway", "modem", "eero", "orbi", "unifi" } },
        { K::smartHome, { "echo", "nest", "hue", "sonos", "thermostat", "camera", "plug" } },
    };
    const QString name = hostname->toLower();
    for (const Group &group : groups)
        for (const char *keyword : group.keywords)
            if (name.contains(QLatin1String(keyword)))
                return group.kind;
    return K::unknown;
}

} // namespace lagwarden
