#include "models/watch/symptom_marker.h"

#include <algorithm>
#include <cmath>

#include <QUrl>

namespace lagwarden {

namespace {

bool usable(double value)
{
    return std::isfinite(value) && value >= 0.0;
}

Json number(double value)
{
    return usable(value) ? Json(value) : Json();
}

QString connectionOf(const std::optional<QString> &interfaceType)
{
    const QString type = interfaceType.value_or(QString()).toLower();
    if (type == QLatin1String("wifi") || type == QLatin1String("wi-fi"))
        return QStringLiteral("wifi");
    if (type == QLatin1String("ethernet") || type == QLatin1String("wired"))
        return QStringLiteral("ethernet");
    return QStringLiteral("unknown");
}

Json rise(const QList<double> &samples, std::optional<double> loaded, double idleBaseline)
{
    if (samples.isEmpty() || !loaded || !usable(*loaded) || !usable(idleBaseline)
        || !std::all_of(samples.begin(), samples.end(), usable))
        return Json();
    return std::max(0.0, *loaded - idleBaseline);
}

std::optional<double> numberAt(const Json &object, const char *key)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null() || !found->is_number())
        return std::nullopt;
    return found->get<double>();
}

// A number key that is absent, null or a finite number of at least 0.
bool validNumber(const Json &object, const char *key)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return true;
    return found->is_number() && usable(found->get<double>());
}

constexpr const char *kNumberKeys[] { "downRise", "upRise", "combinedRise", "downloadMbps", "uploadMbps" };

std::optional<Instant> timeAt(const Json &object, const char *key)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return parseIsoInstant(json::toQString(found->get<std::string>()));
}

} // namespace

Json symptomMeasurement(const ConnectionTestResult &result)
{
    Json object = Json::object();
    object["at"] = json::string(formatIsoUtc(result.timestamp));
    object["source"] = "native";
    object["connection"] = json::string(connectionOf(result.context.interfaceType));
    object["method"] = Json();
    object["target"] = Json();
    object["conditions"] = Json();
    object["downRise"] = rise(result.loadedDownSamplesMs, result.loadedLatencyDownMs, result.idleBaselineMs);
    object["upRise"] = rise(result.loadedUpSamplesMs, result.loadedLatencyUpMs, result.idleBaselineMs);
    object["combinedRise"]
        = rise(result.loadedCombinedSamplesMs, result.loadedLatencyCombinedMs, result.idleBaselineMs);
    object["downloadMbps"] = number(result.downloadMbps);
    object["uploadMbps"] = number(result.uploadMbps);
    return object;
}

SymptomMarker SymptomMarker::capture(
    Instant now, const QList<Incident> &incidents, const std::optional<ConnectionTestResult> &latestResult)
{
    const Instant windowStart = now.addSeconds(-kWindowSeconds);
    const Incident *chosen = nullptr;
    for (const Incident &incident : incidents) {
        const Instant end = incident.endedAt.value_or(now);
        if (incident.startedAt > now || end < windowStart)
            continue;
        if (!chosen || end > chosen->endedAt.value_or(now))
            chosen = &incident;
    }
    QList<ConnectionTestResult> source;
    if (chosen)
        source = chosen->allSamples();
    else if (latestResult)
        source = { *latestResult };
    QList<ConnectionTestResult> inWindow;
    for (const ConnectionTestResult &result : source) {
        if (result.timestamp >= windowStart && result.timestamp <= now)
            inWindow.append(result);
    }
    std::stable_sort(
        inWindow.begin(), inWindow.end(), [](const ConnectionTestResult &left, const ConnectionTestResult &right) {
            return left.timestamp < right.timestamp;
        });
    if (inWindow.size() > kMaxMeasurements)
        inWindow = inWindow.mid(inWindow.size() - kMaxMeasurements);
    SymptomMarker marker;
    marker.at = now;
    for (const ConnectionTestResult &result : inWindow)
        marker.preceding.append(symptomMeasurement(result));
    return marker;
}

QString SymptomMarker::direction() const
{
    if (preceding.isEmpty())
        return QStringLiteral("both");
    const Json &newest = preceding.last();
    const std::optional<double> down = numberAt(newest, "downRise");
    const std::optional<double> up = numberAt(newest, "upRise");
    if (!down || !up)
        return QStringLiteral("both");
    const double larger = *down > *up ? *down : *up;
    const std::optional<double> combined = numberAt(newest, "combinedRise");
    if ((combined && *combined > larger + 5.0) || larger < 30.0 || std::abs(*down - *up) <= 5.0)
        return QStringLiteral("both");
    return *down > *up ? QStringLiteral("download") : QStringLiteral("upload");
}

Json SymptomMarker::toJson() const
{
    Json object = Json::object();
    object["version"] = 1;
    object["id"] = json::string(QStringLiteral("marker-") + QString::number(at.millisecondsSinceEpoch()));
    object["at"] = json::string(formatIsoUtc(at));
    object["kind"] = "symptom";
    object["baseline"] = preceding.isEmpty() ? Json() : preceding.last();
    Json list = Json::array();
    for (const Json &measurement : preceding)
        list.push_back(measurement);
    object["preceding"] = std::move(list);
    object["direction"] = json::string(direction());
    object["retests"] = Json::array();
    object["router"] = "";
    return object;
}

std::optional<SymptomMarker> SymptomMarker::fromJson(const Json &json, Instant now)
{
    std::optional<SymptomMarker> marker = fromJsonAnyTime(json);
    if (marker && marker->expiredAt(now))
        return std::nullopt;
    return marker;
}

bool SymptomMarker::expiredAt(Instant now) const
{
    return at > now || at.microsecondsTo(now) > kLifetimeSeconds * 1'000'000;
}

std::optional<SymptomMarker> SymptomMarker::fromJsonAnyTime(const Json &json)
{
    if (!json.is_object())
        return std::nullopt;
    auto version = json.find("version");
    if (version == json.end() || !version->is_number() || version->get<double>() != 1.0)
        return std::nullopt;
    const std::optional<Instant> at = timeAt(json, "at");
    if (!at)
        return std::nullopt;
    auto preceding = json.find("preceding");
    if (preceding == json.end() || !preceding->is_array() || preceding->size() > size_t(kMaxMeasurements))
        return std::nullopt;
    SymptomMarker marker;
    marker.at = *at;
    for (const Json &entry : *preceding) {
        if (!entry.is_object())
            return std::nullopt;
        const std::optional<Instant> measuredAt = timeAt(entry, "at");
        if (!measuredAt || *measuredAt > *at)
            return std::nullopt;
        auto connection = entry.find("connection");
        if (connection == entry.end() || !connection->is_string())
            return std::nullopt;
        const std::string kind = connection->get<std::string>();
        if (kind != "wifi" && kind != "ethernet" && kind != "unknown")
            return std::nullopt;
        Json rebuilt = Json::object();
        rebuilt["at"] = json::string(formatIsoUtc(*measuredAt));
        rebuilt["source"] = "native";
        rebuilt["connection"] = kind;
        rebuilt["method"] = Json();
        rebuilt["target"] = Json();
        rebuilt["conditions"] = Json();
        for (const char *key : kNumberKeys) {
            if (!validNumber(entry, key))
                return std::nullopt;
            auto found = entry.find(key);
            rebuilt[key] = found == entry.end() ? Json() : *found;
        }
        marker.preceding.append(std::move(rebuilt));
    }
    return marker;
}

QString SymptomMarker::retestUri(const QString &siteUrl) const
{
    const QByteArray encoded = QUrl::toPercentEncoding(QString::fromUtf8(json::dump(toJson())), "!*'()");
    return siteUrl + QStringLiteral("/tools/bufferbloat-load-test?direction=") + direction()
        + QStringLiteral("#marker=") + QString::fromLatin1(encoded);
}

} // namespace lagwarden
