#include "state/measurement_coordinator.h"

#include <memory>

#include <gtest/gtest.h>

#include "core/async.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

QCoro::Task<LoadedMeasurement> holdAndName(MeasurementCoordinator *line, LoadedMeasurement kind)
{
    MeasurementCoordinator::Lease lease = co_await line->acquire(kind);
    co_return kind;
}

TEST(MeasurementCoordinator, TheUsersMeasurementsGoInTheirOrderAheadOfABackgroundCheck)
{
    MeasurementCoordinator line;
    MeasurementCoordinator::Lease first = test::waitFor(line.acquire(LoadedMeasurement::routerCheck));
    ASSERT_EQ(line.holder(), LoadedMeasurement::routerCheck);

    std::vector<LoadedMeasurement> order;
    std::vector<Completion<LoadedMeasurement>> waits;
    for (LoadedMeasurement kind :
        { LoadedMeasurement::backgroundCheck, LoadedMeasurement::connectionTest, LoadedMeasurement::ecnCheck })
        waits.push_back(started(holdAndName(&line, kind)));
    EXPECT_EQ(line.waitingFor(LoadedMeasurement::backgroundCheck), LoadedMeasurement::routerCheck);
    EXPECT_TRUE(line.userMeasurementPending());
    QObject::connect(&line, &MeasurementCoordinator::changed, [&] {
        if (const auto holder = line.holder())
            order.push_back(*holder);
    });
    first.release();
    for (const Completion<LoadedMeasurement> &wait : waits)
        test::waitFor(wait.wait(), 10s);
    EXPECT_EQ(order,
        (std::vector {
            LoadedMeasurement::connectionTest, LoadedMeasurement::ecnCheck, LoadedMeasurement::backgroundCheck }));
    EXPECT_EQ(line.holder(), std::nullopt);
}

// QCoro 0.8 never resumes an await on a signal of a deleted sender: a waiter of a coordinator that went
// waited for good.
TEST(MeasurementCoordinator, EveryWaiterFailsWhenTheCoordinatorGoes)
{
    auto line = std::make_unique<MeasurementCoordinator>();
    MeasurementCoordinator::Lease held = test::waitFor(line->acquire(LoadedMeasurement::connectionTest));
    std::vector<Completion<LoadedMeasurement>> waits;
    for (LoadedMeasurement kind : { LoadedMeasurement::backgroundCheck, LoadedMeasurement::queueLocator })
        waits.push_back(started(holdAndName(line.get(), kind)));
    line.reset();
    for (const Completion<LoadedMeasurement> &wait : waits)
        EXPECT_THROW(test::waitFor(wait.wait(), 10s), std::runtime_error);
    held.release(); // of a coordinator that is gone: nothing to do

    // One whose turn has come but not yet begun (the line is handed over on the next turn) fails as well.
    line = std::make_unique<MeasurementCoordinator>();
    MeasurementCoordinator::Lease again = test::waitFor(line->acquire(LoadedMeasurement::connectionTest));
    Completion<LoadedMeasurement> next = started(holdAndName(line.get(), LoadedMeasurement::checkUp));
    again.release();
    line.reset();
    EXPECT_THROW(test::waitFor(next.wait(), 10s), std::runtime_error);
}

} // namespace
} // namespace lagwarden
