#pragma once

#include <optional>
#include <vector>

#include <QSet>
#include <QString>
#include <QStringList>

#include "core/enum_names.h"
#include "core/instant.h"
#include "core/json.h"
#include "models/this_pc/cpu_power_snapshot.h"
#include "models/this_pc/raroz_uzad_scan.h"
#include "models/this_pc/storage_insight.h"

namespace lagwarden {

enum class ProfileType { gaming, streaming, defaults, custom };
constexpr auto enumNames(ProfileType)
{
    return std::to_array<EnumName<ProfileType>>({
        { ProfileType::gaming, "gaming" },
        { ProfileType::streaming, "streaming" },
        { ProfileType::defaults, "defaults" },
        { ProfileType::custom, "custom" },
    });
}

enum class OperationType { optimize, restore };
constexpr auto enumNames(OperationType)
{
    return std::to_array<EnumName<OperationType>>({
        { OperationType::optimize, "optimize" },
        { OperationType::restore, "restore" },
    });
}
// `cancelled`: the user declined the administrator prompt, so nothing was changed.
enum class OperationResult { success, failure, cancelled };
// "success", "failure", "cancelled": the name the state file and the support bundle write.
constexpr auto enumNames(OperationResult)
{
    return std::to_array<EnumName<OperationResult>>({
        { OperationResult::success, "success" },
        { OperationResult::failure, "failure" },
        { OperationResult::cancelled, "cancelled" },
    });
}

// One record of the optimization timeline, newest first in the state file.
struct OperationEvent {
    OperationType type = OperationType::optimize;
    OperationResult result = OperationResult::failure;
    Instant startedAt;
    // The form "startedAt" is written in: as it was read, local for a record made in this run.
    IsoZone startedAtZone = IsoZone::local();
    qint64 durationMs = 0;
    std::optional<QString> errorCode;
    std::optional<QString> errorMessage;
    std::optional<QString> details;

    Json toJson() const;
    // `readAt` stands in for a missing start time. No value when a field has the wrong type.
    static std::optional<OperationEvent> fromJson(const Json &json, Instant readAt);
    friend bool operator==(const OperationEvent &, const OperationEvent &) = default;
};

// Quick figures of one side of a benchmark, or of a legacy history sample.
struct BenchmarkStats {
    double latencyMs = 0.0;
    double packetLossPercent = 0.0;
    double bandwidthMbps = 0.0;
    double uploadMbps = 0.0;
    double jitterMs = 0.0;
    double loadedLatencyDownMs = 0.0;
    double loadedLatencyUpMs = 0.0;
    std::optional<QString> bufferbloatGrade;
    friend bool operator==(const BenchmarkStats &, const BenchmarkStats &) = default;
};

// The compact figures of one connection test: the controller keeps those of its newest result (all zero
// before the first test). They are the figures a benchmark side records.
using QuickStats = BenchmarkStats;

// Figures before and after an optimization.
struct BenchmarkResult {
    Instant timestamp;
    // The form "timestamp" is written in: as it was read, local for a record made in this run.
    IsoZone timestampZone = IsoZone::local();
    ProfileType profile = ProfileType::gaming;
    BenchmarkStats baseline;
    BenchmarkStats post;

    Json toJson() const;
    static std::optional<BenchmarkResult> fromJson(const Json &json, Instant readAt);
    friend bool operator==(const BenchmarkResult &, const BenchmarkResult &) = default;
};

// One sample of the legacy "speedHistory" list, migrated into the connection history once.
struct QuickStatsSample {
    Instant timestamp;
    // The form "timestamp" is written in: as it was read.
    IsoZone timestampZone = IsoZone::local();
    BenchmarkStats stats;

    Json toJson() const;
    static std::optional<QuickStatsSample> fromJson(const Json &json, Instant readAt);
    friend bool operator==(const QuickStatsSample &, const QuickStatsSample &) = default;
};

enum class PendingOptimizationReview { optimize, benchmark, restore, aiFix };
constexpr auto enumNames(PendingOptimizationReview)
{
    return std::to_array<EnumName<PendingOptimizationReview>>({
        { PendingOptimizationReview::optimize, "optimize" },
        { PendingOptimizationReview::benchmark, "benchmark" },
        { PendingOptimizationReview::restore, "restore" },
        { PendingOptimizationReview::aiFix, "ai_fix" },
    });
}

// The content of "app-state.json": the controller's persisted preferences and records. The last storage
// insight, the last check-up and the processor power snapshot are read as their records; the gaming session
// reports are kept as their JSON objects and written back unchanged.
struct PersistedAppState {
    bool firstUseWarningAccepted = false;
    bool showOnlyChanges = false;
    QStringList customSettingIds;
    bool gamingModeEnabled = true;
    ProfileType selectedProfile = ProfileType::gaming;
    std::vector<QuickStatsSample> speedHistory;
    std::vector<OperationEvent> operationTimeline;
    std::optional<BenchmarkResult> lastBenchmark;
    std::vector<Json> sessionHistory;
    bool autoOptimizeOnGameDetect = false;
    bool autoSuspendProcesses = false;
    bool autoPowerPlan = false;
    bool notifyNetworkChanges = true;
    bool notifyConnectionDegraded = true;
    bool notifyTestComplete = false;
    bool runTestOnLaunch = false;
    bool confirmBeforeOptimization = true;
    bool reduceMotion = false;
    bool compactLayout = false;
    bool betaFeaturesEnabled = false;
    bool accountLinkPromptDismissed = false;
    bool closeToTray = true;
    bool closeToTrayDecided = false;
    // None when the file holds none or the value is not an object; written back only when there is one.
    std::optional<CpuPowerSnapshot> cpuPowerSnapshot;
    int speedTestMaxConnections = 16;
    int speedTestDurationSeconds = 10;
    bool speedTestAdaptive = true;
    // None when the file holds none, or one that does not read (that drops only the check-up).
    std::optional<RarozUzadScanResult> lastRarozUzadScan;
    std::optional<QString> reportBrandName;
    std::optional<QString> reportBrandLogoUrl;
    // None when the file holds none, or one that does not read (that drops only the insight).
    std::optional<StorageInsight> lastStorageInsight;
    bool monitoringEnabled = true;
    QString livePingTarget = QStringLiteral("8.8.8.8");
    std::optional<PendingOptimizationReview> pendingOptimizationReview;
    bool contributeAnonymousResults = true;

    friend bool operator==(const PersistedAppState &, const PersistedAppState &) = default;
};

inline constexpr int allowedSpeedTestMaxConnections[] = { 4, 8, 12, 16, 24, 32 };
inline constexpr int allowedSpeedTestDurationSeconds[] = { 5, 8, 10, 15, 20, 30 };

} // namespace lagwarden
