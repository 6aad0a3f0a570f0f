#pragma once

#include <exception>
#include <functional>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

namespace lagwarden {

// Why a guarded change was rolled back.
enum class RollbackTrigger { applyFailed, connectivityLost };

// What a guarded change came to. A success is `applied` and not `rolledBack`; otherwise a caller shows
// `rollbackError` when present, else `message`.
struct OptimizationOutcome {
    std::exception_ptr cause; // what the apply step raised
    std::exception_ptr rollbackCause; // what the rollback raised
    bool applied = false;
    bool rolledBack = false;
    std::optional<RollbackTrigger> trigger;
    std::optional<QString> message;
    std::optional<QString> rollbackError;
    // The user declined the administrator prompt: nothing was applied and nothing needed rolling back.
    bool cancelled = false;

    bool succeeded() const { return applied && !rolledBack; }
    // The text a caller shows for a failure.
    std::optional<QString> shownError() const { return rollbackError ? rollbackError : message; }
    static OptimizationOutcome success();
};

// Wraps an automatic change of system settings in a small transaction: capture what will change, apply,
// prove that the connection still works, and roll back when the apply fails or the connection is lost.
// Stateless; it never throws. The caller's capture keeps what its rollback needs, and the caller keeps
// guarded runs from overlapping.
class OptimizationGuard {
public:
    using Step = std::function<QCoro::Task<void>()>;
    using Check = std::function<QCoro::Task<bool>()>;

    static QCoro::Task<OptimizationOutcome> run(Step capture, Step apply, Step rollback, Check connectivityCheck);

private:
    static QCoro::Task<OptimizationOutcome> _rollback(
        QString message, Step rollback, RollbackTrigger trigger, std::exception_ptr cause);
};

// An error's text as outcomes and records carry it.
QString optimizationErrorText(const std::exception_ptr &error);

} // namespace lagwarden
