#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QHash>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "services/fix/macos_operations.h"

namespace lagwarden {

class DesktopCommandRunner;

// The one place that changes macOS network settings: finds the default route's interface and service,
// reads the current value of every setting operation, captures, applies and restores an operation, and
// runs any command, an elevated one as one administrator prompt of the system's script runner. Owned by
// the application controller for the whole run; the macOS fix service runs its changes through it.
//
// Every program starts directly through `runner`, without a shell; only the elevated script runs in the
// shell that the script runner starts, with each word quoted. Callers keep elevated work from overlapping
// (the controller's busy flags). An operation still running when the service goes ends with an error.
struct MacosCommandLimits {
    // Each read of a setting or of the network target; a tool that hangs fails the read.
    std::chrono::milliseconds read { std::chrono::seconds(10) };
    // One elevated call, the administrator prompt included: a prompt left unanswered this long is ended
    // (the script runner is killed) and the change fails.
    std::chrono::milliseconds elevated { std::chrono::minutes(10) };
};

class MacosCommandService : public QObject {
    Q_OBJECT
public:
    explicit MacosCommandService(
        std::shared_ptr<const DesktopCommandRunner> runner, MacosCommandLimits limits, QObject *parent = nullptr);

    // The cached target unless `refresh`; otherwise read afresh and cached when found. None when there is
    // no default route, its interface or service fails the name checks, or a tool cannot start; a failed
    // read keeps an earlier cached target.
    QCoro::Task<std::optional<MacosNetworkTarget>> resolveTarget(bool refresh = false);
    // Operation id to current value for the operations that have a read ("MISSING" for a read that
    // failed); empty without a target. A tool that cannot start leaves its operation out.
    QCoro::Task<QHash<QString, QString>> detectSettings();
    // The value before a change; none for an action (nothing runs). Resolves the target afresh.
    QCoro::Task<std::optional<QString>> capture(QString operationId);
    // Runs the operation's changes on the cached (else resolved) target, one prompt each, stopping at the
    // first failure.
    QCoro::Task<void> apply(QString operationId);
    // Puts `before` back; nothing for none, an unknown id or an action. Without a target it throws
    // MacosStateError, as apply does: nothing was put back.
    QCoro::Task<void> restore(QString operationId, std::optional<QString> before);
    // Runs `process` with `checks` re-read first, as the change of a reviewed fix, then forgets the cached
    // target so that the next resolution sees the new order.
    QCoro::Task<void> runLocalFix(MacosProcessSpec process, QList<MacosCheck> checks = {});

    const std::optional<MacosNetworkTarget> &cachedTarget() const { return _target; }
    const MacosCommandLimits &limits() const { return _limits; }

protected:
    // Runs `process` (elevated through the script runner with `checks` when it is elevated). Exit 0 completes;
    // a declined prompt throws MacosOperationCancelled, any other failure "Failed applying <label>".
    QCoro::Task<void> _run(MacosProcessSpec process, QString label, QList<MacosCheck> checks = {});
    static const MacosLocalOperation &_requireOperation(const QString &operationId);

private:
    std::shared_ptr<const DesktopCommandRunner> _runner;
    MacosCommandLimits _limits;
    std::optional<MacosNetworkTarget> _target;
};

} // namespace lagwarden
