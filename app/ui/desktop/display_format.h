#pragma once

#include <chrono>
#include <optional>

#include <QString>

#include "core/instant.h"

class QDateTime;

namespace lagwarden {

class AppLocalizations;
enum class LoadedMeasurement;

// The one place every desktop screen turns measured values into text, so a latency reads the same in a
// hero, a sentence and a history row. A missing value ("not measured yet") is an em dash, never 0.
// Numbers are not localised: the decimal separator is always "." and there is no grouping; only the unit
// words come from the catalog.

// Whole milliseconds, halves away from zero: 12.5 -> "13", -0.4 -> "0".
QString formatMs(std::optional<double> ms);
// "42 ms" in the catalog's unit; "—" without a unit when missing.
QString formatMsWithUnit(std::optional<double> ms, const AppLocalizations &strings);
// A latency that may lie under a millisecond (a hop's round trip, an idle line, the live ping): whole
// milliseconds from 1 ms on, as formatMs, two decimals below ("0.04"), "< 0.01" for less than that, so a
// fast line never reads "0"; "—" when missing.
QString formatLatencyMs(std::optional<double> ms);
// formatLatencyMs and the catalog's unit: "0.04 ms", "42 ms"; "—" without a unit when missing.
QString formatLatencyMsWithUnit(std::optional<double> ms, const AppLocalizations &strings);
// A number already formatted, a space and a unit from the catalog: "0.3 ms", "0,3" is never made here.
QString withUnit(const QString &number, const QString &unit);
// One decimal, judged on the stored binary value: 94.25 -> "94.3", 1.45 -> "1.4".
QString formatMbps(std::optional<double> mbps);
QString formatMbpsWithUnit(std::optional<double> mbps, const AppLocalizations &strings);
// The value is already in percent (0.5 is half a percent): one decimal and "%" with no space.
QString formatPercent(std::optional<double> percent);
// Whole number with "+" for 1 and more: 0.5 -> "+1", -0.4 -> "0", -3.2 -> "-3".
QString formatSignedWhole(std::optional<double> value);
// "HH:mm" of the time as given (callers pass local times); seconds are dropped, not rounded.
QString formatClock(const QDateTime &time);
// "Mon 21:07": the short weekday in the locale's words and formatClock, of the time in local time.
QString formatWeekdayClock(Instant at, const QString &localeName);
// Whole minutes, truncated toward zero: 119 s -> "1", -90 s -> "-1".
QString formatMinutes(std::chrono::milliseconds duration);
// "Waiting for the background check to finish…": what a measurement that waits for the line says, given
// the one that holds it; none when it does not wait.
std::optional<QString> measurementWaitText(const AppLocalizations &strings, std::optional<LoadedMeasurement> holder);

} // namespace lagwarden
