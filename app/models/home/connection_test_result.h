#pragma once

#include <optional>

#include <QList>
#include <QString>

#include "core/instant.h"
#include "core/json.h"
#include "models/home/bufferbloat_grade.h"
#include "models/home/connection_context.h"
#include "models/home/latency_profile.h"
#include "models/investigate/latency_localization_result.h"

namespace lagwarden {

// One of the three loaded phases of a test; `both` is the combined phase.
enum class LoadedPhase { down, up, both };

// The record of one finished connection test. A plain value: nobody changes it once it is made, and the
// derived measures are computed on each access, never stored. Its JSON is a file format of its own, since
// other stores embed results whole. Latencies are milliseconds, throughput megabits per second.
struct ConnectionTestResult {
    Instant timestamp; // the end of the test; written as local time without a zone
    std::optional<QString> measurementMethod;
    // Made by the background monitor's scheduled check, not by the user.
    bool scheduledCheck = false;
    std::optional<qint64> bytesTransferred; // bytes moved by the whole test
    bool byteLimited = false; // a phase stopped at its byte cap
    QString platform = QStringLiteral("unknown");
    double downloadMbps = 0.0;
    double uploadMbps = 0.0;
    std::optional<double> downloadPeakMbps;
    std::optional<double> uploadPeakMbps;
    double idleLatencyMs = 0.0; // mean of the idle samples
    double loadedLatencyDownMs = 0.0;
    double loadedLatencyUpMs = 0.0;
    std::optional<double> loadedLatencyCombinedMs;
    QList<double> loadedCombinedSamplesMs;
    double jitterMs = 0.0;
    double packetLossPercent = 0.0; // 0 to 100, of the idle probes
    // How many idle samples the test took; stays when the stored sample list is thinned.
    int latencySamples = 0;
    double idleBaselineMs = 0.0; // 0 = none: idleLatencyMs is the baseline then
    QList<double> idleSamplesMs;
    QList<double> loadedDownSamplesMs;
    QList<double> loadedUpSamplesMs;
    ConnectionContext context;
    std::optional<LatencyLocalizationResult> localization;

    // The stored form: optional keys only when they have values, the four sample lists thinned to at most
    // 60 samples, and the profiles of the full lists in memory.
    Json toJson() const;
    // Throws JsonReadError when "timestamp" is missing or not a date-time text, or a key holds a value of
    // the wrong kind. Missing and null keys take their defaults; the stored profiles are ignored.
    static ConnectionTestResult fromJson(const Json &json);
    // fromJson for list readers that drop an unreadable entry: no value instead of the exception.
    static std::optional<ConnectionTestResult> tryFromJson(const Json &json);

    ConnectionTestResult withLocalization(std::optional<LatencyLocalizationResult> localization) const;
    // The streams its configuration ran with, from its measurement method ("load:<s>:<streams>:<adaptive>");
    // none without one.
    std::optional<int> streamCount() const;

    // The largest of the download, upload and (when measured) combined loaded latencies.
    double worstLoadedLatencyMs() const;
    // The rise of latency under load over the baseline, never below 0: the one measure of lag under load
    // that every grade, verdict, trend and report uses.
    double latencyIncreaseMs() const;
    BufferbloatGrade bufferbloatGrade() const;
    double bufferbloatScore() const;
    // The 95th percentile of the download, upload and combined samples together; 0 without samples.
    double loadedLatencyP95Ms() const;
    // The phase of the worst loaded latency; on equal values combined wins over upload, upload over download.
    LoadedPhase worstLoadedPhase() const;
    LatencyProfile idleProfile() const;
    LatencyProfile downloadProfile() const;
    LatencyProfile uploadProfile() const;

    friend bool operator==(const ConnectionTestResult &, const ConnectionTestResult &) = default;
};

} // namespace lagwarden
