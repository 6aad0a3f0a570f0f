#include "models/investigate/network_quality_result.h"

#include <cmath>

#include "core/number_format.h"

namespace lagwarden {

namespace {

constexpr int osVersionMaxLength = 80;
constexpr int evidenceMaxLength = 360;

// A figure the tool reports: a number, or a number written as text; only finite values above 0 count
// (the tool writes 0 for what it could not measure).
std::optional<double> positive(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    std::optional<double> value;
    if (it->is_number()) {
        value = it->get<double>();
    } else if (it->is_string()) {
        bool ok = false;
        const double parsed = QString::fromStdString(it->get<std::string>()).trimmed().toDouble(&ok);
        if (ok)
            value = parsed;
    }
    if (!value || !std::isfinite(*value) || *value <= 0)
        return std::nullopt;
    return value;
}

// The key the tool counted most often in other.<name> ({"wifi": 12, "ethernet": 3}). On a tie the first
// key wins; counts of -1 or less never do.
std::optional<QString> dominant(const Json &object, const char *name)
{
    const Json *other = json::readObject(object, "other");
    if (!other)
        return std::nullopt;
    const Json *counts = json::readObject(*other, name);
    if (!counts || counts->empty())
        return std::nullopt;
    std::optional<QString> best;
    double bestCount = -1;
    for (auto it = counts->begin(); it != counts->end(); ++it) {
        if (!it.value().is_number())
            continue;
        const double count = it.value().get<double>();
        if (count > bestCount) {
            bestCount = count;
            best = QString::fromStdString(it.key());
        }
    }
    return best;
}

void putReal(Json &json, const char *key, const std::optional<double> &value)
{
    if (value)
        json[key] = *value;
}

void putText(Json &json, const char *key, const std::optional<QString> &value)
{
    if (value)
        json[key] = json::string(*value);
}

} // namespace

QString networkQualityFailureText(NetworkQualityFailure failure)
{
    return QStringLiteral("NetworkQualityFailure.") + nameOf(failure);
}

NetworkQualityResult NetworkQualityResult::failedWith(Instant at, NetworkQualityFailure failure)
{
    NetworkQualityResult result;
    result.at = at;
    result.failure = failure;
    return result;
}

Json NetworkQualityResult::toJson() const
{
    Json json { { "at", json::string(formatIsoLocal(at)) }, { "failure", json::string(nameOf(failure)) } };
    putReal(json, "responsivenessRpm", responsivenessRpm);
    putReal(json, "baseRttMs", baseRttMs);
    putReal(json, "downloadMbps", downloadMbps);
    putReal(json, "uploadMbps", uploadMbps);
    putText(json, "interfaceType", interfaceType);
    putText(json, "l4s", l4s);
    putText(json, "ecn", ecn);
    putText(json, "osVersion", osVersion);
    return json;
}

NetworkQualityResult parseNetworkQuality(const QString &output, Instant at)
{
    const NetworkQualityResult failed = NetworkQualityResult::failedWith(at, NetworkQualityFailure::failed);
    const std::optional<Json> parsed = json::parse(output.trimmed().toUtf8());
    if (!parsed || !parsed->is_object() || parsed->contains("error_code"))
        return failed;
    const Json &object = *parsed;

    NetworkQualityResult result;
    result.at = at;
    result.failure = NetworkQualityFailure::none;
    result.responsivenessRpm = positive(object, "responsiveness");
    if (!result.responsivenessRpm) {
        const auto down = positive(object, "dl_responsiveness");
        const auto up = positive(object, "ul_responsiveness");
        if (down && up)
            result.responsivenessRpm = std::min(*down, *up);
        else
            result.responsivenessRpm = down ? down : up;
    }
    // Bits per second.
    if (const auto down = positive(object, "dl_throughput"))
        result.downloadMbps = *down / 1'000'000.0;
    if (const auto up = positive(object, "ul_throughput"))
        result.uploadMbps = *up / 1'000'000.0;
    if (!result.responsivenessRpm && !result.downloadMbps && !result.uploadMbps)
        return failed;
    result.baseRttMs = positive(object, "base_rtt");
    result.interfaceType = dominant(object, "interface-type");
    result.l4s = dominant(object, "l4s_enablement");
    result.ecn = dominant(object, "ecn_values");
    if (const auto version = json::readString(object, "os_version"); version && version->size() <= osVersionMaxLength)
        result.osVersion = *version;
    return result;
}

QStringList networkQualityAiEvidenceLines(const std::optional<NetworkQualityResult> &result)
{
    if (!result || result->failure != NetworkQualityFailure::none)
        return {};
    QStringList parts;
    if (const auto rpm = result->responsivenessRpm) {
        parts << QStringLiteral("responsiveness %1 RPM (about %2 ms per round trip under load)")
                     .arg(roundHalfAwayFromZero(*rpm))
                     .arg(roundHalfAwayFromZero(60000.0 / *rpm));
    }
    if (const auto base = result->baseRttMs)
        parts << QStringLiteral("idle round trip %1 ms").arg(roundHalfAwayFromZero(*base));
    if (const auto down = result->downloadMbps)
        parts << QStringLiteral("download %1 Mbps").arg(formatFixed(*down, 1));
    if (const auto up = result->uploadMbps)
        parts << QStringLiteral("upload %1 Mbps").arg(formatFixed(*up, 1));
    if (result->interfaceType)
        parts << QStringLiteral("over ") + *result->interfaceType;
    if (result->l4s)
        parts << QStringLiteral("L4S ") + *result->l4s;
    QString line = QStringLiteral("Apple's built-in networkQuality test, run by the user on this Mac as a second "
                                  "opinion (parallel download and upload against Apple servers, not Lagwarden's): ")
        + parts.join(QStringLiteral(", ")) + QLatin1Char('.');
    if (line.size() > evidenceMaxLength)
        line = line.left(evidenceMaxLength - 3) + QStringLiteral("...");
    return { line };
}

} // namespace lagwarden
