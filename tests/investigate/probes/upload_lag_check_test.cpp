#include <deque>
#include <stdexcept>

#include <gtest/gtest.h>

#include "models/investigate/upload_lag_reading.h"
#include "services/home/connection_test_timings.h"
#include "services/investigate/upload_lag_check.h"
#include "support/wait_for.h"

namespace lagwarden {

void PrintTo(const UploadLagReading &reading, std::ostream *out)
{
    *out << "{idle " << reading.idleMs << ", loaded " << reading.loadedMs << ", loss " << reading.lossFraction << "}";
}

namespace {

using namespace std::chrono_literals;

TEST(UploadLagReading, TakesMediansAndCountsEachLostPingAtThePenalty)
{
    const std::vector<double> idle { 10, 12, 11, 13, 14, 12 };
    const struct {
        const char *name;
        std::vector<double> loaded;
        int lost;
        UploadLagReading expected;
    } cases[] = {
        // 40, 60, 50 and thirteen times 60.
        { "three answers, thirteen lost", { 40, 60, 50 }, 13, { 12, 60, 13.0 / 16.0 } },
        { "every loaded ping lost", {}, 16, { 12, 2000, 1 } },
        { "no loss", { 30, 20, 40, 10 }, 0, { 12, 25, 0 } },
        { "nothing counted under load", {}, 0, { 12, 12, 0 } },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UploadLagReading::fromSamples(idle, c.loaded, c.lost), c.expected);
    }
    EXPECT_EQ((UploadLagReading { 12, 60, 0.5 }).riseMs(), 48);
    EXPECT_EQ((UploadLagReading { 30, 20, 0 }).riseMs(), 0);
    EXPECT_EQ(medianOf({ 3, 1, 2 }), 2);
    EXPECT_EQ(medianOf({ 4, 1, 3, 2 }), 2.5);
}

// The pings and the load of a check, scripted, with what happened in order.
struct Script {
    std::deque<std::optional<double>> answers;
    std::optional<int> failOnPing; // the ping (counted from 1) that throws
    bool loadFails = false;
    int pings = 0;
    int pingsWhenLoadStarted = -1;
    int pingsWhenStopped = -1;
    bool loadEnded = false;
};

QCoro::Task<std::optional<double>> scriptedPing(Script *script)
{
    ++script->pings;
    if (script->failOnPing == script->pings)
        throw std::runtime_error("socket gone");
    co_await sleepFor(0ms);
    if (script->answers.empty())
        co_return std::nullopt;
    const std::optional<double> answer = script->answers.front();
    script->answers.pop_front();
    co_return answer;
}

QCoro::Task<void> scriptedLoad(Script *script, Completion<void> stop)
{
    script->pingsWhenLoadStarted = script->pings;
    co_await stop.wait();
    script->pingsWhenStopped = script->pings;
    script->loadEnded = true;
    if (script->loadFails)
        throw std::runtime_error("upload refused");
}

UploadLagTimings quick()
{
    return { 6, 140ms, 60ms, 5ms };
}

TEST(UploadLagCheck, CountsOnlyTheLastSixteenOfTwentyEightLoadedPings)
{
    Script script;
    script.answers = { 10, 12, 11, 13, 14, 12 };
    // Twelve answers in the first 6 s of the load never count, however slow.
    for (int i = 0; i < 12; ++i)
        script.answers.push_back(5000.0);
    script.answers.insert(script.answers.end(), { 40, 60, 50 });
    for (int i = 0; i < 13; ++i)
        script.answers.push_back(std::nullopt);
    Script *scripted = &script;
    UploadLagCheck check([scripted] { return scriptedPing(scripted); },
        [scripted](Completion<void> stop) { return scriptedLoad(scripted, std::move(stop)); }, quick());
    const std::optional<UploadLagReading> reading = test::waitFor(check.run());
    ASSERT_TRUE(reading);
    EXPECT_EQ(*reading, (UploadLagReading { 12, 60, 13.0 / 16.0 }));
    EXPECT_EQ(script.pings, 6 + 28);
    // The load ran from after the idle pings until after the last loaded one, and ended before the result.
    EXPECT_EQ(script.pingsWhenLoadStarted, 6);
    EXPECT_EQ(script.pingsWhenStopped, 34);
    EXPECT_TRUE(script.loadEnded);
}

TEST(UploadLagCheck, GivesNoReadingAndStartsNoLoadWithoutAnIdleAnswer)
{
    Script script;
    Script *scripted = &script;
    UploadLagCheck check([scripted] { return scriptedPing(scripted); },
        [scripted](Completion<void> stop) { return scriptedLoad(scripted, std::move(stop)); }, quick());
    EXPECT_EQ(test::waitFor(check.run()), std::nullopt);
    EXPECT_EQ(script.pings, 6);
    EXPECT_EQ(script.pingsWhenLoadStarted, -1);

    // One idle answer is enough.
    script = {};
    script.answers = { std::nullopt, std::nullopt, 20.0 };
    const std::optional<UploadLagReading> reading = test::waitFor(check.run());
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->idleMs, 20);
    EXPECT_EQ(reading->loadedMs, 2000);
    EXPECT_EQ(reading->lossFraction, 1);
}

TEST(UploadLagCheck, StopsTheLoadBeforeAFailureIsPassedOn)
{
    {
        SCOPED_TRACE("the pings fail");
        Script script;
        script.answers = { 10, 10, 10, 10, 10, 10 };
        script.failOnPing = 10;
        Script *scripted = &script;
        UploadLagCheck check([scripted] { return scriptedPing(scripted); },
            [scripted](Completion<void> stop) { return scriptedLoad(scripted, std::move(stop)); }, quick());
        EXPECT_THROW(test::waitFor(check.run()), std::runtime_error);
        EXPECT_TRUE(script.loadEnded);
        EXPECT_EQ(script.pingsWhenStopped, 10);
    }
    {
        SCOPED_TRACE("the load fails");
        Script script;
        script.answers = { 10, 10, 10, 10, 10, 10 };
        script.loadFails = true;
        Script *scripted = &script;
        UploadLagCheck check([scripted] { return scriptedPing(scripted); },
            [scripted](Completion<void> stop) { return scriptedLoad(scripted, std::move(stop)); }, quick());
        try {
            test::waitFor(check.run());
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error &error) {
            EXPECT_STREQ(error.what(), "upload refused");
        }
        EXPECT_EQ(script.pingsWhenStopped, 34);
    }
}

} // namespace
} // namespace lagwarden
