#include "services/fix/optimization_guard.h"

#include <gtest/gtest.h>

#include "support/wait_for.h"

namespace lagwarden {
namespace {

// Each step's behaviour and a record of which ran.
struct Steps {
    bool captureFails = false, applyFails = false, rollbackFails = false, checkFails = false, connected = true;
    QStringList ran {};
};

QCoro::Task<void> step(std::shared_ptr<Steps> steps, QString name, bool fails)
{
    steps->ran.append(name);
    if (fails)
        throw std::runtime_error((name + " broke").toStdString());
    co_return;
}

QCoro::Task<bool> check(std::shared_ptr<Steps> steps)
{
    steps->ran.append("check");
    if (steps->checkFails)
        throw std::runtime_error("check broke");
    co_return steps->connected;
}

OptimizationOutcome runGuard(const std::shared_ptr<Steps> &steps)
{
    return test::waitFor(OptimizationGuard::run([steps] { return step(steps, "capture", steps->captureFails); },
        [steps] { return step(steps, "apply", steps->applyFails); },
        [steps] { return step(steps, "rollback", steps->rollbackFails); }, [steps] { return check(steps); }));
}

TEST(OptimizationGuard, TakesEachOfItsPaths)
{
    struct Case {
        const char *what;
        Steps steps;
        QStringList ran {};
        bool applied, rolledBack;
        std::optional<RollbackTrigger> trigger;
        std::optional<QString> message, rollbackError;
        bool hasCause;
    };
    const QString lost = "The connection stopped working after the changes were applied.";
    const Case cases[] = {
        { "success", {}, { "capture", "apply", "check" }, true, false, std::nullopt, std::nullopt, std::nullopt,
            false },
        { "capture fails", { .captureFails = true }, { "capture" }, false, false, std::nullopt,
            "Could not save a restore point, so no changes were made: capture broke", std::nullopt, false },
        { "apply fails", { .applyFails = true }, { "capture", "apply", "rollback" }, false, true,
            RollbackTrigger::applyFailed, "Applying settings failed: apply broke", std::nullopt, true },
        { "connection lost", { .connected = false }, { "capture", "apply", "check", "rollback" }, false, true,
            RollbackTrigger::connectivityLost, lost, std::nullopt, false },
        { "check raises", { .checkFails = true }, { "capture", "apply", "check", "rollback" }, false, true,
            RollbackTrigger::connectivityLost, lost, std::nullopt, false },
        { "rollback fails too", { .rollbackFails = true, .connected = false },
            { "capture", "apply", "check", "rollback" }, false, false, RollbackTrigger::connectivityLost, lost,
            "Automatic restore also failed: rollback broke. System settings may still be modified.", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto steps = std::make_shared<Steps>(c.steps);
        const OptimizationOutcome outcome = runGuard(steps);
        EXPECT_EQ(steps->ran, c.ran);
        EXPECT_EQ(outcome.applied, c.applied);
        EXPECT_EQ(outcome.rolledBack, c.rolledBack);
        EXPECT_EQ(outcome.trigger, c.trigger);
        EXPECT_EQ(outcome.message, c.message);
        EXPECT_EQ(outcome.rollbackError, c.rollbackError);
        EXPECT_EQ(bool(outcome.cause), c.hasCause);
        EXPECT_EQ(bool(outcome.rollbackCause), c.rollbackError.has_value());
        EXPECT_EQ(outcome.succeeded(), c.applied && !c.rolledBack);
    }
}

} // namespace
} // namespace lagwarden
