#include "models/support/crash_analysis.h"

#include "models/app/json_read_error.h"

namespace lagwarden {

namespace {

Json textList(const QStringList &texts)
{
    Json list = Json::array();
    for (const QString &text : texts)
        list.push_back(json::string(text));
    return list;
}

QStringList readTexts(const Json &json, const char *key)
{
    QStringList texts;
    if (const Json *array = field::array(json, key)) {
        for (const Json &element : *array) {
            if (!element.is_string())
                throw JsonReadError(std::string("an element of \"") + key + "\" is not a text");
            texts.append(json::toQString(element.get_ref<const std::string &>()));
        }
    }
    return texts;
}

template <typename Entry> Json fieldsList(const QList<Entry> &entries)
{
    Json list = Json::array();
    for (const Entry &entry : entries)
        list.push_back(entry.fields);
    return list;
}

} // namespace

CrashAnalysisException::CrashAnalysisException(CrashAnalysisFailure failure, QString error)
    : std::runtime_error(error.toStdString())
    , _failure(failure)
    , _error(std::move(error))
{
}

CrashAnalysisRequest CrashAnalysisRequest::fromReport(const GamingSessionReport &report, GameExitType exitType,
    QList<EventLogEntry> eventLogs, std::optional<GameCrashLog> crashLog, SystemContext systemContext)
{
    CrashAnalysisRequest request;
    request.gameId = report.gameId;
    request.gameName = report.gameName;
    request.exitType = exitType;
    request.sessionDurationSeconds = report.durationSeconds();
    request.networkTimeline = report.pingTimeline;
    request.avgLatencyMs = report.avgLatencyMs;
    request.p95LatencyMs = report.p95LatencyMs;
    request.avgJitterMs = report.avgJitterMs;
    request.packetLossPercent = report.totalPacketLossPercent;
    request.latencySpikeCount = report.latencySpikeCount;
    request.connectionGrade = report.connectionGrade;
    request.eventLogs = std::move(eventLogs);
    if (crashLog)
        request.gameCrashLogs.append(std::move(*crashLog));
    request.systemContext = std::move(systemContext);
    request.profileUsed = report.profileUsed;
    request.processesSuspended = report.processesSuspended;
    return request;
}

Json CrashAnalysisRequest::toJson() const
{
    Json timeline = Json::array();
    for (const SessionPingSnapshot &point : networkTimeline)
        timeline.push_back(point.toJson());
    return Json { { "gameId", json::string(gameId) }, { "gameName", json::string(gameName) },
        { "exitType", json::string(nameOf(exitType)) }, { "sessionDurationSeconds", sessionDurationSeconds },
        { "networkTimeline", std::move(timeline) }, { "avgLatencyMs", avgLatencyMs }, { "p95LatencyMs", p95LatencyMs },
        { "avgJitterMs", avgJitterMs }, { "packetLossPercent", packetLossPercent },
        { "latencySpikeCount", latencySpikeCount }, { "connectionGrade", json::string(connectionGrade) },
        { "eventLogs", fieldsList(eventLogs) }, { "gameCrashLogs", fieldsList(gameCrashLogs) },
        { "systemContext", systemContext.fields }, { "profileUsed", json::string(profileUsed) },
        { "processesSuspended", processesSuspended } };
}

Json CrashAnalysisResult::toJson() const
{
    Json json { { "timestamp", json::string(formatIso(timestamp.instant, timestamp.zone)) },
        { "rootCause", json::string(rootCause) }, { "category", json::string(nameOf(category)) },
        { "confidence", json::string(confidence) }, { "evidence", textList(evidence) },
        { "recommendations", textList(recommendations) } };
    if (trendNote)
        json["trendNote"] = json::string(*trendNote);
    return json;
}

std::optional<CrashAnalysisResult> CrashAnalysisResult::fromJson(const Json &json, Instant now)
{
    if (!json.is_object())
        return std::nullopt;
    try {
        CrashAnalysisResult result;
        if (const auto text = field::text(json, "timestamp")) {
            const auto time = parseIsoTime(*text);
            if (!time)
                return std::nullopt;
            result.timestamp = *time;
        } else {
            result.timestamp = IsoTime { now, IsoZone::local() };
        }
        result.rootCause = field::text(json, "rootCause").value_or(QStringLiteral("Unknown"));
        if (const auto name = field::text(json, "category"))
            result.category = parse<CrashCategory>(*name).value_or(CrashCategory::unknown);
        result.confidence = field::text(json, "confidence").value_or(QStringLiteral("low"));
        result.evidence = readTexts(json, "evidence");
        result.recommendations = readTexts(json, "recommendations");
        result.trendNote = field::text(json, "trendNote");
        return result;
    } catch (const JsonReadError &) {
        return std::nullopt;
    }
}

} // namespace lagwarden
