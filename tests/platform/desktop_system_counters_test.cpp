#include "services/platform/desktop_system_counters.h"

#include <QCborArray>

#include <gtest/gtest.h>

#include "support/scripted_host.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

const QString channel = QStringLiteral("lagwarden/performance");
const QString sample = QStringLiteral("sample");

class DesktopSystemCountersTest : public ::testing::Test {
protected:
    QCborMap read() { return test::waitFor(counters.read()); }

    test::ScriptedHost host;
    DesktopSystemCounters counters { host.appMessenger(), std::chrono::milliseconds(50) };
};

TEST_F(DesktopSystemCountersTest, CopiesTheHostsMap)
{
    const QCborMap answer { { QStringLiteral("uptimeMicros"), qint64(8123456789) }, { QStringLiteral("cores"), 8 },
        { QStringLiteral("cpuTicks"), QCborArray { 10, 20, 30, 40 } }, { QStringLiteral("pressure"), 1 } };
    host.answer(channel, sample, answer);
    EXPECT_EQ(read(), answer);
    const QList<MethodCall> calls = host.calls(channel);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].method, sample);
    EXPECT_EQ(calls[0].arguments, QCborValue(nullptr));
}

TEST_F(DesktopSystemCountersTest, AnyOtherAnswerIsNoData)
{
    EXPECT_EQ(read(), QCborMap()); // no handler
    host.open(channel);
    EXPECT_EQ(read(), QCborMap()); // not implemented
    host.fail(channel, sample, QStringLiteral("ERR_UNAVAILABLE"), QStringLiteral("no counters"));
    EXPECT_EQ(read(), QCborMap());
    for (const QCborValue &answer : { QCborValue(nullptr), QCborValue(QCborArray { 1, 2 }),
             QCborValue(QStringLiteral("x")), QCborValue(QCborMap { { QStringLiteral("cores"), 8 }, { 3, 4 } }) }) {
        SCOPED_TRACE(answer.toDiagnosticNotation().toStdString());
        host.answer(channel, sample, answer);
        EXPECT_EQ(read(), QCborMap());
    }
}

TEST_F(DesktopSystemCountersTest, AHostThatTakesTooLongGivesNoData)
{
    host.answer(channel, sample, QCborMap { { QStringLiteral("cores"), 8 } });
    host.hold(channel, sample);
    EXPECT_EQ(read(), QCborMap());
    EXPECT_EQ(host.heldCount(channel, sample), 1);
    // The late answer is dropped, and the next sample is read as usual (its answer comes after the late
    // one, which so has arrived before the host goes away).
    host.release(channel, sample);
    EXPECT_EQ(read(), (QCborMap { { QStringLiteral("cores"), 8 } }));
}

} // namespace
} // namespace lagwarden
