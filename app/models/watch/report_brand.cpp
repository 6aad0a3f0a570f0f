#include "models/watch/report_brand.h"

#include <QUrl>

namespace lagwarden {

namespace {

bool isControl(char32_t c)
{
    return c <= 0x1F || c == 0x7F;
}

bool validName(const QString &name)
{
    const QList<uint> characters = name.toUcs4();
    if (characters.isEmpty() || characters.size() > 80)
        return false;
    for (const uint c : characters) {
        if (c == '[' || c == ']' || isControl(c))
            return false;
    }
    return true;
}

bool validLogoUrl(const QString &address)
{
    for (const QChar c : address) {
        if (c.isSpace() || c == QLatin1Char('(') || c == QLatin1Char(')') || c == QLatin1Char('<')
            || c == QLatin1Char('>'))
            return false;
    }
    const QUrl url(address, QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

} // namespace

std::optional<ReportBrand> ReportBrand::create(std::optional<QString> logoUrl, const QString &name)
{
    // simplified() trims and turns every run of white space into one blank.
    const QString cleanName = name.simplified();
    if (!validName(cleanName))
        return std::nullopt;
    const QString address = logoUrl.value_or(QString()).trimmed();
    if (address.isEmpty())
        return ReportBrand(cleanName, std::nullopt);
    if (!validLogoUrl(address))
        return std::nullopt;
    return ReportBrand(cleanName, address);
}

} // namespace lagwarden
