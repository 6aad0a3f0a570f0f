#include "models/app/persisted_app_state.h"

#include <cctype>
#include <string>

#include "core/json_number.h"

namespace lagwarden {

namespace {

// A number field: missing gives 0, anything but a number makes the record unreadable.
bool readNumber(const Json &json, const char *key, double &out)
{
    if (!json.contains(key)) {
        out = 0.0;
        return true;
    }
    const auto value = json::readReal(json, key);
    if (!value)
        return false;
    out = *value;
    return true;
}

// A time field, with the form it is written in: missing gives readAt (local), anything but valid ISO-8601
// text makes the record unreadable.
bool readTime(const Json &json, const char *key, Instant readAt, Instant &out, IsoZone &zone)
{
    if (!json.contains(key)) {
        out = readAt;
        zone = IsoZone::local();
        return true;
    }
    const auto text = json::readString(json, key);
    if (!text)
        return false;
    const auto parsed = parseIsoTime(*text);
    if (!parsed)
        return false;
    out = parsed->instant;
    zone = parsed->zone;
    return true;
}

Json optionalText(const std::optional<QString> &text)
{
    return text ? json::string(*text) : Json(nullptr);
}

// In the time's own form: "Z" stays "Z", an offset stays that offset, local stays local.
Json timeText(Instant instant, IsoZone zone)
{
    return json::string(formatIso(instant, zone, IsoFraction::millisecondsOrMicroseconds));
}

// "latencyMs" with the prefix "baseline" is "baselineLatencyMs"; without a prefix it stays as it is.
std::string statKey(const char *prefix, const char *name)
{
    std::string key(prefix);
    if (key.empty())
        return name;
    key += char(std::toupper(static_cast<unsigned char>(name[0])));
    key += name + 1;
    return key;
}

void writeStats(Json &json, const char *prefix, const BenchmarkStats &stats)
{
    json[statKey(prefix, "latencyMs")] = stats.latencyMs;
    json[statKey(prefix, "packetLossPercent")] = stats.packetLossPercent;
    json[statKey(prefix, "bandwidthMbps")] = stats.bandwidthMbps;
    json[statKey(prefix, "uploadMbps")] = stats.uploadMbps;
    json[statKey(prefix, "jitterMs")] = stats.jitterMs;
    json[statKey(prefix, "loadedLatencyDownMs")] = stats.loadedLatencyDownMs;
    json[statKey(prefix, "loadedLatencyUpMs")] = stats.loadedLatencyUpMs;
    json[statKey(prefix, "bufferbloatGrade")] = optionalText(stats.bufferbloatGrade);
}

bool readStats(const Json &json, const char *prefix, BenchmarkStats &stats)
{
    const bool numbers = readNumber(json, statKey(prefix, "latencyMs").c_str(), stats.latencyMs)
        && readNumber(json, statKey(prefix, "packetLossPercent").c_str(), stats.packetLossPercent)
        && readNumber(json, statKey(prefix, "bandwidthMbps").c_str(), stats.bandwidthMbps)
        && readNumber(json, statKey(prefix, "uploadMbps").c_str(), stats.uploadMbps)
        && readNumber(json, statKey(prefix, "jitterMs").c_str(), stats.jitterMs)
        && readNumber(json, statKey(prefix, "loadedLatencyDownMs").c_str(), stats.loadedLatencyDownMs)
        && readNumber(json, statKey(prefix, "loadedLatencyUpMs").c_str(), stats.loadedLatencyUpMs);
    stats.bufferbloatGrade = json::readString(json, statKey(prefix, "bufferbloatGrade").c_str());
    return numbers;
}

} // namespace

Json OperationEvent::toJson() const
{
    return Json { { "type", asciiNameOf(type) }, { "result", asciiNameOf(result) },
        { "startedAt", timeText(startedAt, startedAtZone) }, { "durationMs", durationMs },
        { "errorCode", optionalText(errorCode) }, { "errorMessage", optionalText(errorMessage) },
        { "details", optionalText(details) } };
}

std::optional<OperationEvent> OperationEvent::fromJson(const Json &json, Instant readAt)
{
    if (!json.is_object())
        return std::nullopt;
    OperationEvent event;
    event.type
        = parse<OperationType>(json::readString(json, "type").value_or(QString())).value_or(OperationType::optimize);
    // Anything but the two other names reads as a failure, as before a cancellation had its own.
    event.result = parse<OperationResult>(json::readString(json, "result").value_or(QString()))
                       .value_or(OperationResult::failure);
    if (!readTime(json, "startedAt", readAt, event.startedAt, event.startedAtZone))
        return std::nullopt;
    double duration = 0.0;
    if (!readNumber(json, "durationMs", duration))
        return std::nullopt;
    // A duration outside the whole-number range is as unreadable as one of the wrong type.
    const std::optional<qint64> durationMs = json.contains("durationMs") ? json::wholeNumber(json.at("durationMs")) : 0;
    if (!durationMs)
        return std::nullopt;
    event.durationMs = *durationMs;
    event.errorCode = json::readString(json, "errorCode");
    event.errorMessage = json::readString(json, "errorMessage");
    event.details = json::readString(json, "details");
    return event;
}

Json BenchmarkResult::toJson() const
{
    Json json;
    json["timestamp"] = timeText(timestamp, timestampZone);
    json["profile"] = json::string(nameOf(profile));
    writeStats(json, "baseline", baseline);
    writeStats(json, "post", post);
    return json;
}

std::optional<BenchmarkResult> BenchmarkResult::fromJson(const Json &json, Instant readAt)
{
    if (!json.is_object())
        return std::nullopt;
    BenchmarkResult result;
    if (!readTime(json, "timestamp", readAt, result.timestamp, result.timestampZone))
        return std::nullopt;
    result.profile
        = parse<ProfileType>(json::readString(json, "profile").value_or(QString())).value_or(ProfileType::gaming);
    if (!readStats(json, "baseline", result.baseline) || !readStats(json, "post", result.post))
        return std::nullopt;
    return result;
}

Json QuickStatsSample::toJson() const
{
    Json json;
    json["timestamp"] = timeText(timestamp, timestampZone);
    writeStats(json, "", stats);
    return json;
}

std::optional<QuickStatsSample> QuickStatsSample::fromJson(const Json &json, Instant readAt)
{
    if (!json.is_object())
        return std::nullopt;
    QuickStatsSample sample;
    if (!readTime(json, "timestamp", readAt, sample.timestamp, sample.timestampZone)
        || !readStats(json, "", sample.stats))
        return std::nullopt;
    return sample;
}

} // namespace lagwarden
