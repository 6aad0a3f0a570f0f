#include "models/home/connection_test_result.h"

#include <algorithm>
#include <limits>

#include "models/app/json_read_error.h"

namespace lagwarden {

namespace {

Json realArray(const QList<double> &samples)
{
    Json array = Json::array();
    for (double sample : samples)
        array.push_back(sample);
    return array;
}

} // namespace

Json ConnectionTestResult::toJson() const
{
    Json json;
    json["timestamp"] = json::string(formatIsoLocal(timestamp, IsoFraction::millisecondsOrMicroseconds));
    if (measurementMethod)
        json["measurementMethod"] = json::string(*measurementMethod);
    if (scheduledCheck)
        json["scheduledCheck"] = true;
    if (bytesTransferred)
        json["bytesTransferred"] = *bytesTransferred;
    if (byteLimited)
        json["byteLimited"] = true;
    json["platform"] = json::string(platform);
    json["downloadMbps"] = downloadMbps;
    json["uploadMbps"] = uploadMbps;
    if (downloadPeakMbps)
        json["downloadPeakMbps"] = *downloadPeakMbps;
    if (uploadPeakMbps)
        json["uploadPeakMbps"] = *uploadPeakMbps;
    json["idleLatencyMs"] = idleLatencyMs;
    json["loadedLatencyDownMs"] = loadedLatencyDownMs;
    json["loadedLatencyUpMs"] = loadedLatencyUpMs;
    if (loadedLatencyCombinedMs)
        json["loadedLatencyCombinedMs"] = *loadedLatencyCombinedMs;
    json["loadedCombinedSamplesMs"] = realArray(thinSamples(loadedCombinedSamplesMs));
    json["jitterMs"] = jitterMs;
    json["packetLossPercent"] = packetLossPercent;
    json["latencySamples"] = latencySamples;
    json["idleBaselineMs"] = idleBaselineMs;
    json["idleSamplesMs"] = realArray(thinSamples(idleSamplesMs));
    json["loadedDownSamplesMs"] = realArray(thinSamples(loadedDownSamplesMs));
    json["loadedUpSamplesMs"] = realArray(thinSamples(loadedUpSamplesMs));
    json["idleProfile"] = idleProfile().toJson();
    json["downloadProfile"] = downloadProfile().toJson();
    json["uploadProfile"] = uploadProfile().toJson();
    json["context"] = context.toJson();
    if (localization)
        json["localization"] = localization->toJson();
    return json;
}

ConnectionTestResult ConnectionTestResult::fromJson(const Json &json)
{
    if (!json.is_object())
        throw JsonReadError("a result is not an object");
    const auto it = json.find("timestamp");
    if (it == json.end() || !it->is_string())
        throw JsonReadError("\"timestamp\" is missing or not a text");
    const auto timestamp = parseIsoInstant(json::toQString(it->get_ref<const std::string &>()));
    if (!timestamp)
        throw JsonReadError("\"timestamp\" is not a date-time");

    ConnectionTestResult result;
    result.timestamp = *timestamp;
    result.measurementMethod = field::text(json, "measurementMethod");
    result.scheduledCheck = json::readBool(json, "scheduledCheck").value_or(false);
    result.bytesTransferred = field::whole(json, "bytesTransferred");
    result.byteLimited = json::readBool(json, "byteLimited").value_or(false);
    result.platform = field::text(json, "platform").value_or(QStringLiteral("unknown"));
    result.downloadMbps = field::real(json, "downloadMbps").value_or(0.0);
    result.uploadMbps = field::real(json, "uploadMbps").value_or(0.0);
    result.downloadPeakMbps = field::real(json, "downloadPeakMbps");
    result.uploadPeakMbps = field::real(json, "uploadPeakMbps");
    result.idleLatencyMs = field::real(json, "idleLatencyMs").value_or(0.0);
    result.loadedLatencyDownMs = field::real(json, "loadedLatencyDownMs").value_or(0.0);
    result.loadedLatencyUpMs = field::real(json, "loadedLatencyUpMs").value_or(0.0);
    result.loadedLatencyCombinedMs = field::real(json, "loadedLatencyCombinedMs");
    result.loadedCombinedSamplesMs = field::realList(json, "loadedCombinedSamplesMs");
    result.jitterMs = field::real(json, "jitterMs").value_or(0.0);
    result.packetLossPercent = field::real(json, "packetLossPercent").value_or(0.0);
    result.latencySamples = int(std::clamp<qint64>(field::whole(json, "latencySamples").value_or(0),
        std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    result.idleBaselineMs = field::real(json, "idleBaselineMs").value_or(0.0);
    result.idleSamplesMs = field::realList(json, "idleSamplesMs");
    result.loadedDownSamplesMs = field::realList(json, "loadedDownSamplesMs");
    result.loadedUpSamplesMs = field::realList(json, "loadedUpSamplesMs");
    if (const Json *context = field::object(json, "context"))
        result.context = ConnectionContext::fromJson(*context);
    if (const Json *localization = field::object(json, "localization"))
        result.localization = LatencyLocalizationResult::fromJson(*localization);
    return result;
}

std::optional<ConnectionTestResult> ConnectionTestResult::tryFromJson(const Json &json)
{
    try {
        return fromJson(json);
    } catch (const JsonReadError &) {
        return std::nullopt;
    }
}

ConnectionTestResult ConnectionTestResult::withLocalization(std::optional<LatencyLocalizationResult> localization) const
{
    ConnectionTestResult copy = *this;
    copy.localization = std::move(localization);
    return copy;
}

double ConnectionTestResult::worstLoadedLatencyMs() const
{
    const double worst = std::max(loadedLatencyDownMs, loadedLatencyUpMs);
    return loadedLatencyCombinedMs ? std::max(worst, *loadedLatencyCombinedMs) : worst;
}

double ConnectionTestResult::latencyIncreaseMs() const
{
    const double baseline = idleBaselineMs > 0.0 ? idleBaselineMs : idleLatencyMs;
    return std::max(0.0, worstLoadedLatencyMs() - baseline);
}

BufferbloatGrade ConnectionTestResult::bufferbloatGrade() const
{
    return gradeBufferbloat(latencyIncreaseMs());
}

double ConnectionTestResult::bufferbloatScore() const
{
    return scoreBufferbloat(latencyIncreaseMs());
}

double ConnectionTestResult::loadedLatencyP95Ms() const
{
    QList<double> loaded;
    loaded.reserve(loadedDownSamplesMs.size() + loadedUpSamplesMs.size() + loadedCombinedSamplesMs.size());
    loaded << loadedDownSamplesMs << loadedUpSamplesMs << loadedCombinedSamplesMs;
    return LatencyProfile::percentile(loaded, 0.95);
}

LoadedPhase ConnectionTestResult::worstLoadedPhase() const
{
    const double worst = worstLoadedLatencyMs();
    if (loadedLatencyCombinedMs && *loadedLatencyCombinedMs >= worst)
        return LoadedPhase::both;
    if (loadedLatencyUpMs >= worst)
        return LoadedPhase::up;
    return LoadedPhase::down;
}

LatencyProfile ConnectionTestResult::idleProfile() const
{
    return LatencyProfile::fromSamples(idleSamplesMs);
}

LatencyProfile ConnectionTestResult::downloadProfile() const
{
    return LatencyProfile::fromSamples(loadedDownSamplesMs);
}

LatencyProfile ConnectionTestResult::uploadProfile() const
{
    return LatencyProfile::fromSamples(loadedUpSamplesMs);
}

std::optional<int> ConnectionTestResult::streamCount() const
{
    if (!measurementMethod)
        return std::nullopt;
    const QStringList parts = measurementMethod->split(QLatin1Char(':'));
    bool ok = false;
    const int streams = parts.size() == 4 && parts[0] == QLatin1String("load") ? parts[2].toInt(&ok) : 0;
    return ok && streams > 0 ? std::optional<int>(streams) : std::nullopt;
}

} // namespace lagwarden
