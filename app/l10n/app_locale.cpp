#include "l10n/app_locale.h"

#include <algorithm>

#include <QHash>
#include <QRegularExpression>
#include <QStringList>

namespace lagwarden {

namespace {

// The deprecated language subtags of the IANA language subtag registry with their preferred values.
const QHash<QString, QString> &retiredLanguages()
{
    static const QHash<QString, QString> table = [] {
        const char *const pairs[][2] = {
            { "in", "id" },
            { "iw", "he" },
            { "ji", "yi" },
            { "jw", "jv" },
            { "mo", "ro" },
            { "aam", "aas" },
            { "adp", "dz" },
            { "aue", "ktz" },
            { "ayx", "nun" },
            { "bgm", "bcg" },
            { "bjd", "drl" },
            { "ccq", "rki" },
            { "cjr", "mom" },
            { "cka", "cmr" },
            { "cmk", "xch" },
            { "coy", "pij" },
            { "cqu", "quh" },
            { "drh", "khk" },
            { "drw", "prs" },
            { "gav", "dev" },
            { "gfx", "vaj" },
            { "ggn", "gvr" },
            { "gti", "nyc" },
            { "guv", "duz" },
            { "hrr", "jal" },
            { "ibi", "opa" },
            { "ilw", "gal" },
            { "jeg", "oyb" },
            { "kgc", "tdf" },
            { "kgh", "kml" },
            { "koj", "kwv" },
            { "krm", "bmf" },
            { "ktr", "dtp" },
            { "kvs", "gdj" },
            { "kwq", "yam" },
            { "kxe", "tvd" },
            { "kzj", "dtp" },
            { "kzt", "dtp" },
            { "lii", "raq" },
            { "lmm", "rmx" },
            { "meg", "cir" },
            { "mst", "mry" },
            { "mwj", "vaj" },
            { "myt", "mry" },
            { "nad", "xny" },
            { "ncp", "kdz" },
            { "nnx", "ngv" },
            { "nts", "pij" },
            { "oun", "vaj" },
            { "pcr", "adx" },
            { "pmc", "huw" },
            { "pmu", "phr" },
            { "ppa", "bfy" },
            { "ppr", "lcq" },
            { "pry", "prt" },
            { "puz", "pub" },
            { "sca", "hle" },
            { "skk", "oyb" },
            { "tdu", "dtp" },
            { "thc", "tpo" },
            { "thx", "oyb" },
            { "tie", "ras" },
            { "tkk", "twm" },
            { "tlw", "weo" },
            { "tmp", "tyj" },
            { "tne", "kak" },
            { "tnf", "prs" },
            { "tsf", "taj" },
            { "uok", "ema" },
            { "xba", "cax" },
            { "xia", "acn" },
            { "xkh", "waw" },
            { "xsj", "suj" },
            { "ybd", "rki" },
            { "yma", "lrr" },
            { "ymt", "mtm" },
            { "yos", "zom" },
            { "yuu", "yug" },
        };
        QHash<QString, QString> map;
        for (const auto &pair : pairs)
            map.insert(QString::fromLatin1(pair[0]), QString::fromLatin1(pair[1]));
        return map;
    }();
    return table;
}

const QHash<QString, QString> &retiredRegions()
{
    static const QHash<QString, QString> table {
        { "BU", "MM" },
        { "DD", "DE" },
        { "FX", "FR" },
        { "TP", "TL" },
        { "YD", "YE" },
        { "ZR", "CD" },
    };
    return table;
}

bool isAlpha(const QString &part)
{
    return std::all_of(part.begin(), part.end(), [](QChar c) { return c.isLetter() && c.unicode() < 0x80; });
}

bool isDigits(const QString &part)
{
    return std::all_of(part.begin(), part.end(), [](QChar c) { return c.isDigit() && c.unicode() < 0x80; });
}

} // namespace

QString currentLanguageCode(const QString &code)
{
    return retiredLanguages().value(code, code);
}

QString currentCountryCode(const QString &code)
{
    return retiredRegions().value(code, code);
}

QString AppLocale::toString() const
{
    return countryCode.isEmpty() ? languageCode : languageCode + u'_' + countryCode;
}

AppLocale AppLocale::currentForm() const
{
    return AppLocale { currentLanguageCode(languageCode), currentCountryCode(countryCode) };
}

AppLocale AppLocale::fromName(const QString &name)
{
    // Platform names come as "en-GB", "en_GB", "zh-Hans-CN" or "en_US.UTF-8".
    QString text = name.trimmed();
    const qsizetype dot = text.indexOf(u'.');
    if (dot >= 0)
        text.truncate(dot);
    const qsizetype at = text.indexOf(u'@');
    if (at >= 0)
        text.truncate(at);
    QStringList parts = text.split(QRegularExpression(QStringLiteral("[-_]")));
    AppLocale locale;
    if (parts.isEmpty())
        return locale;
    locale.languageCode = parts.takeFirst().toLower();
    if (!parts.isEmpty() && parts.first().size() == 4 && isAlpha(parts.first()))
        parts.removeFirst(); // script
    if (!parts.isEmpty()) {
        const QString &region = parts.first();
        if ((region.size() == 2 && isAlpha(region)) || (region.size() == 3 && isDigits(region)))
            locale.countryCode = region.toUpper();
    }
    return locale;
}

const QList<AppLocale> &supportedAppLocales()
{
    static const QList<AppLocale> locales {
        { "de", {} },
        { "en", {} },
        { "es", {} },
        { "fr", {} },
        { "id", {} },
        { "it", {} },
        { "pt", {} },
        { "pt", "BR" },
        { "ru", {} },
        { "tr", {} },
    };
    return locales;
}

} // namespace lagwarden
