#pragma once

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "core/clock.h"
#include "core/json.h"

class QSocketNotifier;

namespace lagwarden {

// What the previous run's liveness marker told: that run ended without shutting down.
struct UncleanShutdown {
    Instant startedAt;
    Instant heartbeatAt;
    QString previousVersion;
    QString previousBuild;
    QString lastActivity;
    std::optional<std::map<QString, QString>> faultDetail; // never present on this platform

    // From the start to the last heartbeat, in microseconds.
    qint64 survivedForMicroseconds() const { return startedAt.microsecondsTo(heartbeatAt); }
    // The previous build is known and is not this one.
    bool acrossUpgrade() const;
    bool worthReporting() const;
    Json toContext() const;
    friend bool operator==(const UncleanShutdown &, const UncleanShutdown &) = default;
};

// The error telemetry receives for an unclean previous run.
class AbnormalExit : public std::runtime_error {
public:
    AbnormalExit()
        : std::runtime_error("Previous session ended without shutting down")
    {
    }
};

// Keeps the liveness marker "session-liveness.json" in application support for as long as the app runs,
// so that the next start can tell an unclean end (crash, forced quit, power loss) from an orderly one.
// The entry point makes the one instance before any other service; the root view sends the heartbeats.
// Writes are synchronous so a signal can never leave half a marker behind; file errors are swallowed,
// as a missing marker only means an unclean exit goes unnoticed.
class NativeCrashWatchdog : public QObject {
    Q_OBJECT
public:
    // `exitProcess` ends the process after a termination signal; by default it leaves the event loop with
    // the given code, so the program unwinds normally.
    NativeCrashWatchdog(AppDirectories directories, const Clock &clock, std::function<void(int)> exitProcess = {},
        QObject *parent = nullptr);
    ~NativeCrashWatchdog() override;

    // Reads and deletes the previous run's marker. An unreadable marker is deleted and reported as none.
    QCoro::Task<std::optional<UncleanShutdown>> takePreviousCrash();
    QCoro::Task<void> begin();
    QCoro::Task<void> heartbeat();
    QCoro::Task<void> end();
    // SIGTERM and SIGINT end the watchdog and then the process with code 0. The signals reach the event
    // loop through a self-pipe; nothing but a write happens inside the handler.
    void watchForTermination();

    QString markerPath() const;

private:
    void _write();
    void _remove();
    void _onSignal();

    AppDirectories _directories;
    const Clock &_clock;
    std::function<void(int)> _exitProcess;
    QString _activity = QStringLiteral("starting");
    bool _ended = false;
    std::optional<Instant> _startedAt;
    QSocketNotifier *_signalNotifier = nullptr;
};

} // namespace lagwarden
