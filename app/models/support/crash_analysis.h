#pragma once

#include <optional>
#include <stdexcept>

#include <QList>
#include <QString>
#include <QStringList>

#include "core/enum_names.h"
#include "core/instant.h"
#include "core/json.h"
#include "models/gaming/gaming_session_report.h"

namespace lagwarden {

enum class GameExitType { clean, crash, disconnect };
constexpr auto enumNames(GameExitType)
{
    return std::to_array<EnumName<GameExitType>>({
        { GameExitType::clean, "clean" },
        { GameExitType::crash, "crash" },
        { GameExitType::disconnect, "disconnect" },
    });
}

// What the crash analysis blames, in the service's order.
enum class CrashCategory {
    networkIsp,
    networkWifi,
    networkDns,
    networkBandwidth,
    networkServerSide,
    systemGpu,
    systemRam,
    systemDriver,
    systemOverheat,
    gameAntiCheat,
    gameBug,
    gameCorruption,
    unknown,
};
constexpr auto enumNames(CrashCategory)
{
    return std::to_array<EnumName<CrashCategory>>({
        { CrashCategory::networkIsp, "networkIsp" },
        { CrashCategory::networkWifi, "networkWifi" },
        { CrashCategory::networkDns, "networkDns" },
        { CrashCategory::networkBandwidth, "networkBandwidth" },
        { CrashCategory::networkServerSide, "networkServerSide" },
        { CrashCategory::systemGpu, "systemGpu" },
        { CrashCategory::systemRam, "systemRam" },
        { CrashCategory::systemDriver, "systemDriver" },
        { CrashCategory::systemOverheat, "systemOverheat" },
        { CrashCategory::gameAntiCheat, "gameAntiCheat" },
        { CrashCategory::gameBug, "gameBug" },
        { CrashCategory::gameCorruption, "gameCorruption" },
        { CrashCategory::unknown, "unknown" },
    });
}

enum class CrashAnalysisFailure { rateLimited, temporarilyUnavailable, unknown };

// The service answered a crash analysis with an error status. error() is the text the user reads.
class CrashAnalysisException : public std::runtime_error {
public:
    CrashAnalysisException(CrashAnalysisFailure failure, QString error);
    CrashAnalysisFailure failure() const { return _failure; }
    const QString &error() const { return _error; }

private:
    CrashAnalysisFailure _failure;
    QString _error;
};

// The machine's side of a crash: this platform collects none of it, so each stays empty. They are JSON
// objects so that a platform that does collect them decides their form without changing the request.
struct SystemContext {
    Json fields = Json::object();
    friend bool operator==(const SystemContext &, const SystemContext &) = default;
};
struct GameCrashLog {
    Json fields = Json::object();
    friend bool operator==(const GameCrashLog &, const GameCrashLog &) = default;
};
struct EventLogEntry {
    Json fields = Json::object();
    friend bool operator==(const EventLogEntry &, const EventLogEntry &) = default;
};

// The body of one crash-analysis request: a session's network figures and how the game ended.
struct CrashAnalysisRequest {
    QString gameId;
    QString gameName;
    GameExitType exitType = GameExitType::clean;
    qint64 sessionDurationSeconds = 0;
    QList<SessionPingSnapshot> networkTimeline;
    double avgLatencyMs = 0.0;
    double p95LatencyMs = 0.0;
    double avgJitterMs = 0.0;
    double packetLossPercent = 0.0;
    int latencySpikeCount = 0;
    QString connectionGrade;
    QList<EventLogEntry> eventLogs;
    QList<GameCrashLog> gameCrashLogs;
    SystemContext systemContext;
    QString profileUsed;
    int processesSuspended = 0;

    // The report's figures with what the collector found.
    static CrashAnalysisRequest fromReport(const GamingSessionReport &report, GameExitType exitType,
        QList<EventLogEntry> eventLogs, std::optional<GameCrashLog> crashLog, SystemContext systemContext);

    Json toJson() const;
    friend bool operator==(const CrashAnalysisRequest &, const CrashAnalysisRequest &) = default;
};

// The service's explanation of one session.
struct CrashAnalysisResult {
    IsoTime timestamp;
    QString rootCause = QStringLiteral("Unknown");
    CrashCategory category = CrashCategory::unknown;
    QString confidence = QStringLiteral("low");
    QStringList evidence;
    QStringList recommendations;
    std::optional<QString> trendNote;

    Json toJson() const;
    // `now` stands in for a missing timestamp. None for a value of the wrong kind, a timestamp that is no
    // time or a list element that is no text.
    static std::optional<CrashAnalysisResult> fromJson(const Json &json, Instant now);
    friend bool operator==(const CrashAnalysisResult &, const CrashAnalysisResult &) = default;
};

// The service's answer and the session it answers, named by its report's game and start (a report has no
// id of its own).
struct SessionCrashAnalysis {
    QString gameId;
    Instant startedAt;
    CrashAnalysisResult result;

    bool answers(const GamingSessionReport &report) const
    {
        return report.gameId == gameId && report.startedAt == startedAt;
    }
    friend bool operator==(const SessionCrashAnalysis &, const SessionCrashAnalysis &) = default;
};

} // namespace lagwarden
