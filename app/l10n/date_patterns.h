#pragma once

#include <QDateTime>
#include <QString>

namespace lagwarden {

// Dates written the way a locale writes them, from the locale's own patterns (CLDR, through ICU).
// `localeName` is a catalog locale name ("en", "pt_BR"); `time` is taken as the wall-clock time it
// shows, whatever its zone, so callers pass local times.

// The abbreviated weekday name of `time` ("Mon" in English, "Mo." in German).
QString formatWeekdayShort(const QDateTime &time, const QString &localeName);
// The locale's numeric date with the full year ("3/7/2025" in English, "7.3.2025" in German).
QString formatNumericDate(const QDateTime &time, const QString &localeName);

} // namespace lagwarden
