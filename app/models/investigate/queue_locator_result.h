#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include "core/enum_names.h"
#include "core/instant.h"
#include "core/json.h"
#include "models/investigate/queue_rise.h"
#include "models/investigate/target_substitution.h"

namespace lagwarden {

// The direction a queue is loaded in.
enum class QueueLoadDirection { download, upload };
// "download", "upload"
constexpr auto enumNames(QueueLoadDirection)
{
    return std::to_array<EnumName<QueueLoadDirection>>({
        { QueueLoadDirection::download, "download" },
        { QueueLoadDirection::upload, "upload" },
    });
}

// Where the queue that fills under load sits, from near to far; `none` when the end of the path hardly
// rose, `unknown` when too few routers answered to place it.
enum class QueueLocus { none, local, homeNetwork, accessLink, provider, unknown };
// "none", "local", "homeNetwork", "accessLink", "provider", "unknown"
constexpr auto enumNames(QueueLocus)
{
    return std::to_array<EnumName<QueueLocus>>({
        { QueueLocus::none, "none" },
        { QueueLocus::local, "local" },
        { QueueLocus::homeNetwork, "homeNetwork" },
        { QueueLocus::accessLink, "accessLink" },
        { QueueLocus::provider, "provider" },
        { QueueLocus::unknown, "unknown" },
    });
}

// One router of the path and its accepted round trips, idle and under each load.
struct QueueHop {
    int ttl = 0;
    QString address;
    bool isTarget = false; // answered the discovery with an echo reply
    bool viaEcho = false; // timed by echoes to its own address instead of TTL-limited probes
    std::optional<int> replyDscp; // of the last accepted reply that carried a type-of-service byte
    QList<double> idleRttsMs;
    QList<double> downloadRttsMs;
    QList<double> uploadRttsMs;

    std::optional<double> idleMs() const;
    std::optional<double> loadedMs(QueueLoadDirection direction) const;
    // The loaded median less the idle one; none unless both lists hold at least 3 values.
    std::optional<double> riseMs(QueueLoadDirection direction) const;
    Json toJson() const;

    friend bool operator==(const QueueHop &, const QueueHop &) = default;
};

// The verdict for one direction of load.
struct QueueFinding {
    QueueLoadDirection direction = QueueLoadDirection::download;
    QueueLocus locus = QueueLocus::unknown;
    std::optional<double> endRiseMs; // none only when no hop could be measured
    std::optional<int> lastFlatTtl;
    std::optional<int> firstRiseTtl;

    Json toJson() const;
    friend bool operator==(const QueueFinding &, const QueueFinding &) = default;
};

struct QueueLocatorResult {
    QString target;
    QList<QueueHop> hops; // ascending TTL
    QList<QueueFinding> findings; // download, then upload; empty when the run could not measure
    bool supported = true;
    std::optional<QString> error;
    std::optional<Instant> at; // when the run finished; none when unsupported or unresolved
    // What the user typed, when `target` is another address (the controller's); not written.
    std::optional<TargetSubstitution> substitution {};

    std::optional<QueueHop> hopAt(std::optional<int> ttl) const;
    std::optional<QueueFinding> finding(QueueLoadDirection direction) const;
    // The finding to headline: a placed one before an unplaced one, then the larger end rise; on a tie
    // the earlier (download).
    std::optional<QueueFinding> worst() const;
    // `at` is not written.
    Json toJson() const;

    friend bool operator==(const QueueLocatorResult &, const QueueLocatorResult &) = default;
};

// Where the rise of `direction` begins along `hops`. Pure.
QueueFinding analyzeQueue(const QList<QueueHop> &hops, QueueLoadDirection direction);

// The English evidence line for the assistant: empty, or one line.
QStringList queueAiEvidenceLines(const std::optional<QueueLocatorResult> &result);
// The properties of the "queue_locator.ran" event.
Json queueLocatorTelemetry(const QueueLocatorResult &result);

} // namespace lagwarden
