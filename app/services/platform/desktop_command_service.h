#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "core/enum_names.h"
#include "core/json.h"
#include "models/app/request_headers.h"

class QNetworkAccessManager;

namespace lagwarden {

class ClientReplies;
class DesktopBillingIdentityStore;

enum class DesktopCommandKind { checkNow, startPathRun, stopPathRun };

// "check_now", "start_path_run", "stop_path_run": the names on the wire.
constexpr auto enumNames(DesktopCommandKind)
{
    return std::to_array<EnumName<DesktopCommandKind>>({
        { DesktopCommandKind::checkNow, "check_now" },
        { DesktopCommandKind::startPathRun, "start_path_run" },
        { DesktopCommandKind::stopPathRun, "stop_path_run" },
    });
}

// One command the service queued for this machine.
struct DesktopCommand {
    QString id;
    DesktopCommandKind kind = DesktopCommandKind::checkNow;
    std::optional<QString> target;

    // None unless "id" is text, "kind" one of the three wire names, "createdAt" an ISO-8601 time and
    // "target" absent, null or text.
    static std::optional<DesktopCommand> fromJson(const Json &json);
    friend bool operator==(const DesktopCommand &, const DesktopCommand &) = default;
};

// The controller's three ways of carrying a command out; each gives the command's result reference or
// none, and throws when the command failed.
struct DesktopCommandHandlers {
    std::function<QCoro::Task<std::optional<QString>>()> checkNow;
    std::function<QCoro::Task<std::optional<QString>>(QString target)> startPathRun;
    std::function<QCoro::Task<std::optional<QString>>()> stopPathRun;
};

// What became of one command, as reported to the service.
struct DesktopCommandOutcome {
    QString id;
    QString status; // "completed" or "failed"
    std::optional<QString> resultRef;
    std::optional<QString> error;
    friend bool operator==(const DesktopCommandOutcome &, const DesktopCommandOutcome &) = default;
};

// Polls the service's command queue for this machine every 10 s while started, runs each new command
// through the controller's handlers, one at a time in arrival order, and reports its status back. The
// commands come from outside: only the three kinds are read, and a command id runs at most once per run,
// also when the service returns it again (a lost "started" report must not start another full test). The
// entry point makes it; the controller attaches its handlers and starts it. Nothing here throws.
class DesktopCommandService final : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds defaultPollInterval { 10'000 };
    static constexpr std::chrono::milliseconds defaultTimeLimit { 15'000 };
    static constexpr int keptOutcomes = 20;
    static constexpr int maxErrorLength = 300;
    static inline const QString commandsPath = QStringLiteral("/api/desktop/commands");

    // `serviceUrl` is the base address (one trailing "/" is removed; "" = not configured); `defaultTarget`
    // is where a "start_path_run" without a target watches ("1.1.1.1" in the program).
    DesktopCommandService(std::shared_ptr<QNetworkAccessManager> network, QString serviceUrl,
        std::shared_ptr<DesktopBillingIdentityStore> identityStore, QString appKey, QString defaultTarget,
        std::chrono::milliseconds pollInterval = defaultPollInterval,
        std::chrono::milliseconds timeLimit = defaultTimeLimit, QObject *parent = nullptr);
    ~DesktopCommandService() override;

    bool isConfigured() const { return !_serviceUrl.isEmpty(); }
    bool hasHandlers() const { return _handlers.has_value(); }
    void attachHandlers(DesktopCommandHandlers handlers) { _handlers = std::move(handlers); }
    bool isRunning() const { return _timer != nullptr; }
    // Polls now and then every interval; nothing while running or not configured.
    void start();
    // Ends the polling; commands already queued still run.
    void stop();
    // One read of the queue, then the queued commands run. Skipped while another poll runs.
    QCoro::Task<void> poll();
    // The newest outcomes of this run, oldest first.
    const std::deque<DesktopCommandOutcome> &recentOutcomes() const { return _outcomes; }

signals:
    void commandFinished(const lagwarden::DesktopCommandOutcome &outcome);

private:
    QCoro::Task<void> _drain();
    QCoro::Task<std::optional<QString>> _run(DesktopCommand command);
    QCoro::Task<void> _report(
        QString id, QString status, std::optional<QString> resultRef, std::optional<QString> error);
    // The identity pair and the app key; throws when the identity cannot be loaded.
    QCoro::Task<RequestHeaders> _headers();

    std::shared_ptr<QNetworkAccessManager> _network;
    QString _serviceUrl;
    std::shared_ptr<DesktopBillingIdentityStore> _identityStore;
    QString _appKey;
    QString _defaultTarget;
    std::chrono::milliseconds _pollInterval;
    std::chrono::milliseconds _timeLimit;
    ClientReplies *_replies;
    std::optional<DesktopCommandHandlers> _handlers;
    std::unique_ptr<QTimer> _timer;
    bool _polling = false;
    bool _draining = false;
    std::deque<DesktopCommand> _queue;
    // Every id taken into the queue in this run.
    QSet<QString> _seenIds;
    std::deque<DesktopCommandOutcome> _outcomes;
};

} // namespace lagwarden
