#include "l10n/date_patterns.h"

#include <memory>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace lagwarden {

namespace {

QString fromIcu(const icu::UnicodeString &text)
{
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

// The best pattern of the locale for `skeleton`, applied to the wall-clock time of `time`; empty when
// ICU has no data for it.
QString formatSkeleton(const QDateTime &time, const QString &localeName, const char *skeleton)
{
    if (!time.isValid())
        return {};
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale locale(localeName.toLatin1().constData());
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status) || !generator)
        return {};
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    if (U_FAILURE(status))
        return {};
    icu::SimpleDateFormat format(pattern, locale, status);
    if (U_FAILURE(status))
        return {};
    // The wall-clock time is formatted as UTC so that neither ICU's nor Qt's idea of the zone moves it.
    format.adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString("Etc/UTC")));
    const QDateTime wallClock(time.date(), time.time(), Qt::UTC);
    icu::UnicodeString text;
    format.format(UDate(wallClock.toMSecsSinceEpoch()), text);
    return fromIcu(text);
}

} // namespace

QString formatWeekdayShort(const QDateTime &time, const QString &localeName)
{
    return formatSkeleton(time, localeName, "E");
}

QString formatNumericDate(const QDateTime &time, const QString &localeName)
{
    return formatSkeleton(time, localeName, "yMd");
}

} // namespace lagwarden
