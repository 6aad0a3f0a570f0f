#pragma once

#include <optional>
#include <stdexcept>

#include <QList>
#include <QString>

#include "core/enum_names.h"
#include "core/json.h"

namespace lagwarden {

// The stages of a connection test, in order. The service never sends `idle`: callers show it before any
// test has started.
enum class ConnectionTestPhase {
    idle,
    locating,
    measuringLatency,
    measuringDownload,
    measuringUpload,
    measuringCombined,
    complete,
    failed,
};

// "ConnectionTestPhase.measuringDownload"
constexpr auto enumNames(ConnectionTestPhase)
{
    return std::to_array<EnumName<ConnectionTestPhase>>({
        { ConnectionTestPhase::idle, "ConnectionTestPhase.idle" },
        { ConnectionTestPhase::locating, "ConnectionTestPhase.locating" },
        { ConnectionTestPhase::measuringLatency, "ConnectionTestPhase.measuringLatency" },
        { ConnectionTestPhase::measuringDownload, "ConnectionTestPhase.measuringDownload" },
        { ConnectionTestPhase::measuringUpload, "ConnectionTestPhase.measuringUpload" },
        { ConnectionTestPhase::measuringCombined, "ConnectionTestPhase.measuringCombined" },
        { ConnectionTestPhase::complete, "ConnectionTestPhase.complete" },
        { ConnectionTestPhase::failed, "ConnectionTestPhase.failed" },
    });
}

// One progress event of a running test; an immutable value. The lists are copies of the live sample
// lists at the moment of the event.
struct ConnectionTestProgress {
    ConnectionTestPhase phase = ConnectionTestPhase::idle;
    double progress = 0.0; // fraction of the whole test, 0 to 1
    std::optional<double> currentMbps; // smoothed rate of the running download or upload phase
    QList<double> idleSamplesMs;
    QList<double> loadedDownSamplesMs;
    QList<double> loadedUpSamplesMs;
    QList<double> loadedCombinedSamplesMs;
    std::optional<double> idleBaselineMs; // the download phase's load-probe baseline
    std::optional<double> downloadMbps; // of the finished download phase
    std::optional<double> uploadMbps; // of the finished upload phase
    std::optional<double> latencyMs; // the one sample this event reports

    friend bool operator==(const ConnectionTestProgress &, const ConnectionTestProgress &) = default;
};

// The only failure that leaves ConnectionTestService::run. `message` is for the user; `diagnostics` is
// an object (keys in order) that only the throughput failures fill, for telemetry.
class ConnectionTestException : public std::runtime_error {
public:
    ConnectionTestException(
        QString message, std::optional<ConnectionTestPhase> phase = std::nullopt, Json diagnostics = Json::object());

    const QString &message() const { return _message; }
    std::optional<ConnectionTestPhase> phase() const { return _phase; }
    const Json &diagnostics() const { return _diagnostics; }
    // "ConnectionTestException: <message>"
    QString toString() const;

private:
    QString _message;
    std::optional<ConnectionTestPhase> _phase;
    Json _diagnostics;
};

} // namespace lagwarden
