#include "models/watch/incident.h"

#include <algorithm>
#include <array>

#include "core/json_number.h"

namespace lagwarden {

namespace {

struct WrongType { };

const Json *field(const Json &object, const char *key, bool (Json::*isType)() const noexcept)
{
    auto found = object.find(key);
    if (found == object.end())
        return nullptr;
    if (!((*found).*isType)())
        throw WrongType {};
    return &*found;
}

QString text(const Json *value)
{
    return json::toQString(value->get<std::string>());
}

Json eventToJson(const NetworkEvent &event)
{
    Json object = Json::object();
    object["at"] = json::string(formatIsoUtc(event.at));
    object["provider"] = json::string(event.provider);
    object["eventId"] = event.eventId;
    object["kind"] = json::string(nameOf(event.kind));
    object["severity"] = json::string(nameOf(event.severity));
    object["message"] = json::string(event.message);
    return object;
}

NetworkEvent eventFromJson(const Json &object, Instant now)
{
    NetworkEvent event;
    const Json *at = field(object, "at", &Json::is_string);
    event.at = at ? parseIsoInstant(text(at)).value_or(now) : now;
    if (const Json *provider = field(object, "provider", &Json::is_string))
        event.provider = text(provider);
    // An id outside the whole-number range is no id: the event keeps the default.
    if (const Json *id = field(object, "eventId", &Json::is_number))
        event.eventId = json::wholeNumber(*id).value_or(event.eventId);
    if (const Json *kind = field(object, "kind", &Json::is_string))
        event.kind = parse<NetworkEventKind>(kind->get<std::string>()).value_or(NetworkEventKind::unclassified);
    if (const Json *severity = field(object, "severity", &Json::is_string))
        event.severity = parse<NetworkEventSeverity>(severity->get<std::string>()).value_or(NetworkEventSeverity::info);
    if (const Json *message = field(object, "message", &Json::is_string))
        event.message = text(message);
    return event;
}

Json resultsToJson(const QList<ConnectionTestResult> &results)
{
    Json list = Json::array();
    for (const ConnectionTestResult &result : results)
        list.push_back(result.toJson());
    return list;
}

QList<ConnectionTestResult> resultsFromJson(const Json *array)
{
    QList<ConnectionTestResult> results;
    if (!array)
        return results;
    for (const Json &entry : *array) {
        if (!entry.is_object())
            continue;
        if (std::optional<ConnectionTestResult> result = ConnectionTestResult::tryFromJson(entry))
            results.append(std::move(*result));
    }
    return results;
}

} // namespace

qint64 Incident::durationAt(Instant now) const
{
    return startedAt.microsecondsTo(endedAt.value_or(now));
}

QList<ConnectionTestResult> Incident::allSamples() const
{
    return contextBefore + samplesDuring;
}

QString Incident::summary() const
{
    if (kinds.isEmpty())
        return QStringLiteral("Connection problem recorded.");
    QStringList labels;
    for (MonitorAlertKind kind : kinds)
        labels.append(label(kind).toLower());
    labels.sort();
    QString sentence = labels.last();
    if (labels.size() > 1)
        sentence = QStringList(labels.mid(0, labels.size() - 1)).join(QStringLiteral(", ")) + QStringLiteral(" and ")
            + sentence;
    sentence[0] = sentence[0].toUpper();
    return sentence + QLatin1Char('.');
}

Json Incident::toJson() const
{
    Json object = Json::object();
    object["id"] = json::string(id);
    object["startedAt"] = json::string(formatIsoUtc(startedAt));
    object["endedAt"] = endedAt ? json::string(formatIsoUtc(*endedAt)) : Json();
    Json kindNames = Json::array();
    for (MonitorAlertKind kind : kinds)
        kindNames.push_back(json::string(nameOf(kind)));
    object["kinds"] = std::move(kindNames);
    object["truncated"] = truncated;
    object["endedWithProgram"] = endedWithProgram;
    object["contextBefore"] = resultsToJson(contextBefore);
    object["samplesDuring"] = resultsToJson(samplesDuring);
    Json events = Json::array();
    for (const NetworkEvent &event : systemEvents)
        events.push_back(eventToJson(event));
    object["systemEvents"] = std::move(events);
    return object;
}

std::optional<Incident> Incident::fromJson(const Json &json, Instant now)
{
    if (!json.is_object())
        return std::nullopt;
    try {
        Incident incident;
        if (const Json *id = field(json, "id", &Json::is_string))
            incident.id = text(id);
        const Json *started = field(json, "startedAt", &Json::is_string);
        incident.startedAt = started ? parseIsoInstant(text(started)).value_or(now) : now;
        auto ended = json.find("endedAt");
        if (ended != json.end() && !ended->is_null()) {
            if (!ended->is_string())
                throw WrongType {};
            incident.endedAt = parseIsoInstant(json::toQString(ended->get<std::string>()));
        }
        if (const Json *kinds = field(json, "kinds", &Json::is_array)) {
            for (const Json &kind : *kinds) {
                if (!kind.is_string())
                    continue;
                const MonitorAlertKind read = parse<MonitorAlertKind>(kind.get<std::string>())
                                                  .value_or(MonitorAlertKind::connectionUnreachable);
                if (!incident.kinds.contains(read))
                    incident.kinds.append(read);
            }
        }
        auto truncated = json.find("truncated");
        incident.truncated = truncated != json.end() && truncated->is_boolean() && truncated->get<bool>();
        auto endedWithProgram = json.find("endedWithProgram");
        incident.endedWithProgram
            = endedWithProgram != json.end() && endedWithProgram->is_boolean() && endedWithProgram->get<bool>();
        incident.contextBefore = resultsFromJson(field(json, "contextBefore", &Json::is_array));
        incident.samplesDuring = resultsFromJson(field(json, "samplesDuring", &Json::is_array));
        if (const Json *events = field(json, "systemEvents", &Json::is_array)) {
            for (const Json &event : *events) {
                if (event.is_object())
                    incident.systemEvents.append(eventFromJson(event, now));
            }
        }
        return incident;
    } catch (const WrongType &) {
        return std::nullopt;
    } catch (const Json::exception &) {
        return std::nullopt;
    }
}

} // namespace lagwarden
