#include "services/fix/optimization_guard.h"

#include <stdexcept>

namespace lagwarden {

QString optimizationErrorText(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        return QString::fromStdString(failure.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

OptimizationOutcome OptimizationOutcome::success()
{
    OptimizationOutcome outcome;
    outcome.applied = true;
    return outcome;
}

QCoro::Task<OptimizationOutcome> OptimizationGuard::run(
    Step capture, Step apply, Step rollback, Check connectivityCheck)
{
    std::exception_ptr failure;
    try {
        co_await capture();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        OptimizationOutcome outcome;
        outcome.message = QStringLiteral("Could not save a restore point, so no changes were made: ")
            + optimizationErrorText(failure);
        co_return outcome;
    }
    try {
        co_await apply();
    } catch (...) {
        failure = std::current_exception();
    }
    // Named arguments: GCC 12 destroys temporaries made inside a co_await expression twice.
    if (failure) {
        QString message = QStringLiteral("Applying settings failed: ") + optimizationErrorText(failure);
        OptimizationOutcome outcome = co_await _rollback(message, rollback, RollbackTrigger::applyFailed, failure);
        co_return outcome;
    }
    bool connected = false;
    try {
        connected = co_await connectivityCheck();
    } catch (...) {
        connected = false;
    }
    if (!connected) {
        QString message = QStringLiteral("The connection stopped working after the changes were applied.");
        OptimizationOutcome outcome = co_await _rollback(message, rollback, RollbackTrigger::connectivityLost, nullptr);
        co_return outcome;
    }
    co_return OptimizationOutcome::success();
}

QCoro::Task<OptimizationOutcome> OptimizationGuard::_rollback(
    QString message, Step rollback, RollbackTrigger trigger, std::exception_ptr cause)
{
    OptimizationOutcome outcome;
    outcome.trigger = trigger;
    outcome.message = message;
    outcome.cause = cause;
    std::exception_ptr failure;
    try {
        co_await rollback();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        outcome.rolledBack = true;
        co_return outcome;
    }
    outcome.rollbackCause = failure;
    outcome.rollbackError = QStringLiteral("Automatic restore also failed: ") + optimizationErrorText(failure)
        + QStringLiteral(". System settings may still be modified.");
    co_return outcome;
}

} // namespace lagwarden
