#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "core/json.h"
#include "models/investigate/network_identity.h"
#include "services/support/telemetry_redactor.h"

class QNetworkAccessManager;

namespace lagwarden {

class Clock;
class MeasurementHttpClient;
class SecureDesktopBillingIdentityStore;

// The watch probe: a light connection check that a wake message starts while the app may be in the
// background. Every step is one line of a local log, sent as telemetry once an installation identity
// is stored. It builds its own services for each wake and keeps nothing in memory between wakes.

// "watch-probe.jsonl" in the application-support folder: one {"name", "properties"} object per line,
// the properties followed by "at" (UTC, ISO-8601 with "Z"). Capped at `lineLimit` lines when written, so
// a log that is never sent (no identity, telemetry off) cannot grow without bound. A file larger than
// 1 MiB was not written by the log: it is kept aside ("<name>.unreadable-<stamp>") unread, and a new log
// begins.
class WatchProbeLog {
public:
    static constexpr int defaultLineLimit = 500;
    // Sends one event; true when it was delivered.
    using Sink = std::function<QCoro::Task<bool>(QString name, Json properties)>;

    WatchProbeLog(AppDirectories directories, const Clock &clock, int lineLimit = defaultLineLimit);

    QString path() const { return _directories.supportFile(QStringLiteral("watch-probe.jsonl")); }

    // Appends the line and syncs it to disk, creating the folder when missing; the oldest lines go past
    // the limit. Throws StoreError.
    QCoro::Task<void> add(QString name, Json properties);

    // Sends the newest `lineLimit` lines in order and yields how many were sent. A line is removed only
    // once it was sent: the first line the sink could not deliver and every line after it stay for the
    // next flush. Lines that are no event are dropped unsent. No file, or one kept aside: 0. Throws
    // StoreError when a file too large cannot be kept aside.
    QCoro::Task<int> flush(Sink sink);

private:
    AppDirectories _directories;
    const Clock &_clock;
    int _lineLimit;
};

struct LightCheckResult {
    std::optional<double> idleMs; // median of the idle round trips
    std::optional<double> loadedMs; // median of the round trips during the download
    double mbps = 0.0;
    qint64 bytes = 0;

    friend bool operator==(const LightCheckResult &, const LightCheckResult &) = default;
};

// The check's fixed figures; tests shorten them.
struct LightCheckTimings {
    std::chrono::milliseconds probeOpenLimit { 2000 };
    int idlePings = 8;
    std::chrono::milliseconds loadedPingSpacing { 250 };
    double unansweredPingMs = 2000.0; // what a loaded ping without an answer counts as
    qint64 downloadBytes = 5'000'000;
    std::chrono::milliseconds downloadDeadline { 6000 }; // also the wait for the response head
    std::chrono::milliseconds readLimit { 7000 }; // the body's reading is cut here
};

// Absent for an empty list; the middle value, or the mean of the two middle values.
std::optional<double> medianOf(QList<double> values);

// Idle latency over the measurement server's WebSocket echo, then a download of 5,000,000 bytes with
// latency sampled during it. Without an echo the latency parts are skipped. Throws HttpFailure for a
// status of 400 or more ("download <status>") or a failed body, TimeoutError when no head came in time.
QCoro::Task<LightCheckResult> runLightCheck(
    MeasurementHttpClient &client, QUrl measurementServer, LightCheckTimings timings = {});

// Whether the default route goes out over Wi-Fi, by the type of its interface: interface names tell
// nothing certain (a Wi-Fi adapter may be en1, an Ethernet one en0).
bool isOnWifi(const NetworkIdentity &defaultRoute);

// Ties one wake together. Every operation is given: the check (with its own HTTP client), the reading
// of the default route, the flush condition (an identity is stored and telemetry is on) and the sink.
class WatchProbeRunner {
public:
    using Check = std::function<QCoro::Task<LightCheckResult>()>;
    using DefaultRouteReader = std::function<QCoro::Task<NetworkIdentity>()>;
    using FlushCondition = std::function<QCoro::Task<bool>()>;
    static constexpr std::chrono::milliseconds defaultCheckLimit { 20000 };

    WatchProbeRunner(WatchProbeLog log, const Clock &clock, Check check, DefaultRouteReader readDefaultRoute,
        FlushCondition mayFlush, WatchProbeLog::Sink sink, std::chrono::milliseconds checkLimit = defaultCheckLimit);

    // Writes the wake (with how late the message came when `sentAt` reads as a time), checks when the
    // default route is Wi-Fi, writes the outcome, then flushes. Never throws.
    QCoro::Task<void> onWake(std::optional<QString> sentAt);
    // Sends the log when the flush condition holds; otherwise leaves it for a later wake. Never throws.
    QCoro::Task<void> flush();

    WatchProbeLog &log() { return _log; }

private:
    QCoro::Task<void> _write(QString name, Json properties);

    WatchProbeLog _log;
    const Clock &_clock;
    Check _check;
    DefaultRouteReader _readDefaultRoute;
    FlushCondition _mayFlush;
    WatchProbeLog::Sink _sink;
    std::chrono::milliseconds _checkLimit;
};

// What the wake handler builds its services on; the entry point (or a test) gives it.
struct WatchProbeSystem {
    AppDirectories directories;
    const Clock &clock;
    std::shared_ptr<QNetworkAccessManager> network;
    QString serviceBaseUrl;
    QString appKey;
    QString measurementServerUrl;
    // Read only: the probe never creates an identity.
    std::shared_ptr<SecureDesktopBillingIdentityStore> identityStore;
    TelemetryRedactor redactor;
    WatchProbeRunner::DefaultRouteReader readDefaultRoute;
    LightCheckTimings checkTimings;
};

// The entry point of a wake message: data with "kind" "watch_wake" runs a wake with its "sentAt" on
// services of its own; any other message is ignored. Never throws.
QCoro::Task<void> watchProbeBackgroundHandler(Json data, WatchProbeSystem system);

} // namespace lagwarden
