#include "models/watch/live_incident.h"

#include <array>

#include "core/number_format.h"

namespace lagwarden {

namespace {

const std::array<QString, 4> levels { QStringLiteral("isolated"), QStringLiteral("repeated"),
    QStringLiteral("sustained"), QStringLiteral("unresponsive") };

Json timeOrNull(const std::optional<Instant> &at)
{
    return at ? json::string(formatIsoLocal(*at)) : Json(nullptr);
}

Json numberOrNull(const std::optional<double> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

// A field that is absent or null gives `fallback`; a present field of another type gives no value.
template <typename T, typename Read>
std::optional<std::optional<T>> optionalField(const Json &object, const char *key, Read read)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::optional<T> {};
    if (auto value = read(object, key))
        return std::optional<T>(*value);
    return std::nullopt;
}

} // namespace

int liveIncidentLevelRank(const QString &level)
{
    for (std::size_t rank = 0; rank < levels.size(); ++rank) {
        if (levels[rank] == level)
            return int(rank);
    }
    return 0;
}

void LiveIncident::log(Instant at, const QString &message)
{
    events.push_back(LiveIncidentEvent { formatIsoLocal(at), message });
    while (events.size() > std::size_t(maxEvents))
        events.erase(events.begin());
}

bool LiveIncident::mostlyFailedProbes() const
{
    // Failed probes are not slow replies: an incident made of them is named as the outage it is.
    return failedProbes > 0 && 2 * failedProbes >= badSamples;
}

QString LiveIncident::label() const
{
    const bool failures = mostlyFailedProbes();
    if (level == QLatin1String("repeated"))
        return failures ? QStringLiteral("Repeated probe failures") : QStringLiteral("Repeated latency spikes");
    if (level == QLatin1String("sustained"))
        return failures ? QStringLiteral("Sustained probe failures") : QStringLiteral("Sustained high latency");
    if (level == QLatin1String("unresponsive"))
        return QStringLiteral("Probe target not responding");
    return failedProbes == 0 ? QStringLiteral("Isolated latency spike") : QStringLiteral("Isolated probe failure");
}

QStringList LiveIncident::nextChecks() const
{
    QStringList checks;
    if (connectionKind == QLatin1String("wifi"))
        checks << QStringLiteral(
            "Compare with Ethernet or move closer to the access point. Keep the same activity running.");
    if (!activity.empty())
        checks << QStringLiteral("Review the apps and sockets observed below. If a sync or download was active, "
                                 "pause it in that app and compare. An open connection alone does not prove it "
                                 "was using bandwidth.");
    if (failedProbes > 0)
        checks << QStringLiteral("Check another destination and whether calls or other devices also fail. A target "
                                 "can ignore ICMP while the connection still works.");
    if (level == QLatin1String("sustained") || level == QLatin1String("repeated"))
        checks << QStringLiteral("Repeat the comparison before and during the call. If latency rises only under "
                                 "load, run a deliberate loaded-latency test before considering SQM/QoS.");
    checks << QStringLiteral("If the gateway actually reboots, record its uptime or status lights and contact your "
                             "provider with the timestamps. Ping alone cannot prove a reboot or storm damage.");
    return checks;
}

QString LiveIncident::describe(bool withActivity) const
{
    QStringList lines;
    lines << label() + QStringLiteral(" — ") + formatIsoLocal(startedAt);
    lines << QStringLiteral("Target: ") + target + QStringLiteral("; connection type reported by OS: ")
            + connectionKind;
    lines << QStringLiteral("Usual latency: ")
            + (baselineMs ? formatFixed(*baselineMs, 1) : QStringLiteral("not established"))
            + QStringLiteral(" ms; peak: ") + (peakMs ? formatFixed(*peakMs, 1) : QStringLiteral("not measured"))
            + QStringLiteral(" ms");
    lines << QStringLiteral("Samples: %1; abnormal: %2; failed probes: %3")
                 .arg(samples)
                 .arg(badSamples)
                 .arg(failedProbes);
    if (!endedAt)
        lines << QStringLiteral("Still being observed.");
    else
        lines << QStringLiteral("Ended: ") + formatIsoLocal(*endedAt) + QStringLiteral(" (")
                + interruption.value_or(QStringLiteral("30 seconds of healthy probes")) + QStringLiteral(")");
    lines << QStringLiteral("Observation, not a confirmed cause. This is ICMP to one target, not a game-server test "
                            "or a measurement of application bandwidth.");
    lines << QStringLiteral("Timeline (latest 40 transitions):");
    for (const LiveIncidentEvent &event : events)
        lines << event.at + QStringLiteral(": ") + event.message;
    if (!withActivity) {
        // Evidence that leaves the machine carries no app names or remote addresses.
    } else if (activity.empty()) {
        lines << QStringLiteral("App/socket context was not captured.");
    } else {
        for (const Json &snapshot : activity) {
            lines << QStringLiteral("Activity snapshot: ")
                    + json::readString(snapshot, "capturedAt").value_or(QString()) + QStringLiteral(" to ")
                    + json::readString(snapshot, "completedAt").value_or(QString());
            lines << json::readString(snapshot, "note").value_or(QString());
            if (const Json *apps = json::readArray(snapshot, "apps")) {
                for (const Json &app : *apps) {
                    if (!app.is_object())
                        continue;
                    lines << QStringLiteral("  ") + json::readString(app, "name").value_or(QString())
                            + QStringLiteral(": [") + json::readStringList(app, "endpoints").join(QStringLiteral(", "))
                            + QStringLiteral("]");
                }
            }
        }
    }
    lines << QStringLiteral("Next checks (not automatic fixes):");
    for (const QString &check : nextChecks())
        lines << QStringLiteral("- ") + check;
    return lines.join(QLatin1Char('\n')).trimmed();
}

Json LiveIncident::toJson() const
{
    Json events = Json::array();
    for (const LiveIncidentEvent &event : this->events)
        events.push_back(Json { { "at", json::string(event.at) }, { "message", json::string(event.message) } });
    Json object = Json::object();
    object["id"] = json::string(id);
    object["startedAt"] = json::string(formatIsoLocal(startedAt));
    object["target"] = json::string(target);
    object["networkKey"] = json::string(networkKey);
    object["connectionKind"] = json::string(connectionKind);
    object["baselineMs"] = numberOrNull(baselineMs);
    object["lastBadAt"] = timeOrNull(lastBadAt);
    object["endedAt"] = timeOrNull(endedAt);
    object["notifiedAt"] = timeOrNull(notifiedAt);
    object["level"] = json::string(level);
    object["interruption"] = interruption ? json::string(*interruption) : Json(nullptr);
    object["samples"] = samples;
    object["badSamples"] = badSamples;
    object["failedProbes"] = failedProbes;
    object["peakMs"] = numberOrNull(peakMs);
    object["activity"] = Json(activity);
    object["events"] = std::move(events);
    return object;
}

std::optional<LiveIncident> LiveIncident::fromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    LiveIncident incident;
    const auto id = json::readString(value, "id");
    const auto startedAt = json::readString(value, "startedAt");
    const auto target = json::readString(value, "target");
    const auto networkKey = json::readString(value, "networkKey");
    const auto connectionKind = json::readString(value, "connectionKind");
    if (!id || !startedAt || !target || !networkKey || !connectionKind)
        return std::nullopt;
    const auto started = parseIsoInstant(*startedAt);
    if (!started)
        return std::nullopt;
    incident.id = *id;
    incident.startedAt = *started;
    incident.target = *target;
    incident.networkKey = *networkKey;
    incident.connectionKind = *connectionKind;

    const auto baseline = optionalField<double>(value, "baselineMs", json::readReal);
    const auto peak = optionalField<double>(value, "peakMs", json::readReal);
    const auto interruption = optionalField<QString>(value, "interruption", json::readString);
    if (!baseline || !peak || !interruption)
        return std::nullopt;
    incident.baselineMs = *baseline;
    incident.peakMs = *peak;
    incident.interruption = *interruption;

    const auto lastBad = optionalField<QString>(value, "lastBadAt", json::readString);
    const auto ended = optionalField<QString>(value, "endedAt", json::readString);
    const auto notified = optionalField<QString>(value, "notifiedAt", json::readString);
    if (!lastBad || !ended || !notified)
        return std::nullopt;
    const auto timeOf
        = [](const std::optional<QString> &text) { return text ? parseIsoInstant(*text) : std::optional<Instant> {}; };
    incident.lastBadAt = timeOf(*lastBad);
    incident.endedAt = timeOf(*ended);
    incident.notifiedAt = timeOf(*notified);

    // Any value other than a level text reads as the first level.
    incident.level = levels[std::size_t(liveIncidentLevelRank(json::readString(value, "level").value_or(QString())))];

    const auto samples = optionalField<qint64>(value, "samples", json::readInt);
    const auto badSamples = optionalField<qint64>(value, "badSamples", json::readInt);
    const auto failedProbes = optionalField<qint64>(value, "failedProbes", json::readInt);
    if (!samples || !badSamples || !failedProbes)
        return std::nullopt;
    incident.samples = samples->value_or(0);
    incident.badSamples = badSamples->value_or(0);
    incident.failedProbes = failedProbes->value_or(0);

    if (const auto found = value.find("events"); found != value.end() && !found->is_null()) {
        if (!found->is_array())
            return std::nullopt;
        int looked = 0;
        for (const Json &event : *found) {
            if (!event.is_object())
                continue;
            if (++looked > maxEvents)
                break;
            const auto at = json::readString(event, "at");
            const auto message = json::readString(event, "message");
            if (at && message)
                incident.events.push_back(LiveIncidentEvent { *at, *message });
        }
    }
    if (const auto found = value.find("activity"); found != value.end() && !found->is_null()) {
        if (!found->is_array())
            return std::nullopt;
        for (const Json &snapshot : *found) {
            if (!snapshot.is_object())
                continue;
            if (incident.activity.size() >= std::size_t(maxActivity))
                break;
            incident.activity.push_back(snapshot);
        }
    }
    return incident;
}

} // namespace lagwarden
