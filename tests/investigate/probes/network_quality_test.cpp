#include <QFile>

#include <gtest/gtest.h>

#include "core/instant.h"
#include "models/investigate/network_quality_result.h"
#include "services/investigate/network_quality_reader.h"
#include "services/platform/desktop_command_runner.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/recorded_output.h"
#include "support/wait_for.h"

namespace lagwarden {

void PrintTo(const NetworkQualityResult &result, std::ostream *out)
{
    *out << json::dump(result.toJson()).toStdString();
}

namespace {

using namespace std::chrono_literals;
using test::FakeCommandResponse;
using test::recordedOutput;

const Instant at = Instant::fromMilliseconds(1'767'225'600'000);

NetworkQualityResult measured()
{
    NetworkQualityResult result;
    result.at = at;
    result.failure = NetworkQualityFailure::none;
    return result;
}

NetworkQualityResult failed()
{
    return NetworkQualityResult::failedWith(at, NetworkQualityFailure::failed);
}

TEST(ParseNetworkQuality, ReadsTheToolsRecordedOutputs)
{
    NetworkQualityResult complete = measured();
    complete.responsivenessRpm = 1187;
    complete.baseRttMs = 18.625;
    complete.downloadMbps = 187.423552;
    complete.uploadMbps = 21.877504;
    complete.interfaceType = QStringLiteral("wifi");
    complete.l4s = QStringLiteral("l4s_disabled");
    complete.ecn = QStringLiteral("ecn_enabled");
    complete.osVersion = QStringLiteral("Version 15.2 (Build 24C101)");

    // "responsiveness" 0: the smaller of the two directions; a throughput of 0 is no figure; "base_rtt"
    // as text; a tie of counts goes to the first key.
    NetworkQualityResult zero = measured();
    zero.responsivenessRpm = 600;
    zero.baseRttMs = 24.5;
    zero.downloadMbps = 95;
    zero.interfaceType = QStringLiteral("wifi");
    zero.osVersion = QStringLiteral("Version 14.6.1 (Build 23G93)");

    const struct {
        const char *file;
        NetworkQualityResult expected;
    } cases[] = {
        { "complete.json", complete },
        { "error-code.json", failed() },
        { "responsiveness-zero.json", zero },
        { "not-json.txt", failed() },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(
            parseNetworkQuality(recordedOutput(QStringLiteral("macos/network-quality/") + c.file), at), c.expected);
    }
}

TEST(ParseNetworkQuality, ReadsEachFigureOnItsOwn)
{
    const QString eightyOne(81, QLatin1Char('v'));
    const QString eighty(80, QLatin1Char('v'));
    const auto with = [](auto change) {
        NetworkQualityResult result = measured();
        change(result);
        return result;
    };
    const struct {
        QString output;
        NetworkQualityResult expected;
    } cases[] = {
        { R"({"dl_throughput": 250000000})", with([](auto &r) { r.downloadMbps = 250; }) },
        { R"(  {"ul_throughput": "5e6"}  )", with([](auto &r) { r.uploadMbps = 5; }) },
        { R"({"dl_responsiveness": 900})", with([](auto &r) { r.responsivenessRpm = 900; }) },
        { R"({"ul_responsiveness": 700, "dl_responsiveness": "x"})", with([](auto &r) { r.responsivenessRpm = 700; }) },
        { R"({"responsiveness": 800, "base_rtt": "123.5"})", with([](auto &r) {
             r.responsivenessRpm = 800;
             r.baseRttMs = 123.5;
         }) },
        { R"({"responsiveness": 800, "base_rtt": -4})", with([](auto &r) { r.responsivenessRpm = 800; }) },
        { R"({"responsiveness": 800, "base_rtt": 0})", with([](auto &r) { r.responsivenessRpm = 800; }) },
        { R"({"responsiveness": 800, "base_rtt": true})", with([](auto &r) { r.responsivenessRpm = 800; }) },
        { R"({"responsiveness": 800, "os_version": ")" + eightyOne + R"("})",
            with([](auto &r) { r.responsivenessRpm = 800; }) },
        { R"({"responsiveness": 800, "os_version": ")" + eighty + R"("})", with([&](auto &r) {
             r.responsivenessRpm = 800;
             r.osVersion = eighty;
         }) },
        // Counts that are no numbers are skipped; -1 and below never win; an empty or missing entry is none.
        { R"({"responsiveness": 800, "other": {"interface-type": {"wifi": "9", "ethernet": 2},
              "l4s_enablement": {"on": -1, "off": -3}, "ecn_values": {}}})",
            with([](auto &r) {
                r.responsivenessRpm = 800;
                r.interfaceType = QStringLiteral("ethernet");
            }) },
        { R"({"responsiveness": 800, "other": ["interface-type"]})", with([](auto &r) { r.responsivenessRpm = 800; }) },
        // No responsiveness and no throughput: nothing usable.
        { R"({"base_rtt": 20, "os_version": "Version 15"})", failed() },
        { R"({"responsiveness": "fast", "dl_throughput": null})", failed() },
        { R"({"responsiveness": 800, "error_code": 0})", failed() },
        { R"([{"responsiveness": 800}])", failed() },
        { R"({"responsiveness": 800)", failed() },
        { "", failed() },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.output.toStdString());
        EXPECT_EQ(parseNetworkQuality(c.output, at), c.expected);
    }
}

TEST(NetworkQualityResultJson, WritesTheMeasuredFieldsInOrderAndAFailureBare)
{
    NetworkQualityResult result
        = parseNetworkQuality(recordedOutput(QStringLiteral("macos/network-quality/complete.json")), at);
    result.downloadMbps = 250;
    const QString local = formatIsoLocal(at);
    EXPECT_EQ(json::dump(result.toJson()),
        R"({"at":")" + local.toUtf8()
            + R"(","failure":"none","responsivenessRpm":1187.0,"baseRttMs":18.625,"downloadMbps":250.0,)"
              R"("uploadMbps":21.877504,"interfaceType":"wifi","l4s":"l4s_disabled","ecn":"ecn_enabled",)"
              R"x("osVersion":"Version 15.2 (Build 24C101)"})x");
    EXPECT_EQ(json::dump(NetworkQualityResult::failedWith(at, NetworkQualityFailure::timedOut).toJson()),
        R"({"at":")" + local.toUtf8() + R"(","failure":"timedOut"})");
    EXPECT_EQ(networkQualityFailureText(NetworkQualityFailure::unsupported), "NetworkQualityFailure.unsupported");
}

TEST(NetworkQualityEvidence, GivesOneEnglishLineForAMeasuredResult)
{
    const auto lines = [](const std::optional<NetworkQualityResult> &result) {
        return networkQualityAiEvidenceLines(result).join(QStringLiteral("|")).toStdString();
    };
    const QString prefix = QStringLiteral(
        "Apple's built-in networkQuality test, run by the user on this Mac as a second opinion (parallel download "
        "and upload against Apple servers, not Lagwarden's): ");
    NetworkQualityResult result = measured();
    result.responsivenessRpm = 1200;
    result.baseRttMs = 18.5;
    result.downloadMbps = 187.46;
    result.uploadMbps = 21.25;
    result.interfaceType = QStringLiteral("wifi");
    result.l4s = QStringLiteral("l4s_disabled");
    result.ecn = QStringLiteral("ecn_enabled");
    EXPECT_EQ(lines(result),
        (prefix
            + "responsiveness 1200 RPM (about 50 ms per round trip under load), idle round trip 19 ms, download 187.5 "
              "Mbps, upload 21.3 Mbps, over wifi, L4S l4s_disabled.")
            .toStdString());

    NetworkQualityResult downloadOnly = measured();
    downloadOnly.downloadMbps = 250;
    EXPECT_EQ(lines(downloadOnly), (prefix + "download 250.0 Mbps.").toStdString());

    // 60000 / 1600 = 37.5, rounded away from zero.
    NetworkQualityResult tie = measured();
    tie.responsivenessRpm = 1600;
    EXPECT_EQ(lines(tie), (prefix + "responsiveness 1600 RPM (about 38 ms per round trip under load).").toStdString());

    NetworkQualityResult longName = measured();
    longName.downloadMbps = 10;
    longName.interfaceType = QString(400, QLatin1Char('w'));
    const QStringList cut = networkQualityAiEvidenceLines(longName);
    ASSERT_EQ(cut.size(), 1);
    EXPECT_EQ(cut[0].size(), 360);
    EXPECT_TRUE(cut[0].startsWith(prefix + "download 10.0 Mbps, over www"));
    EXPECT_TRUE(cut[0].endsWith(QStringLiteral("www...")));

    EXPECT_EQ(networkQualityAiEvidenceLines(std::nullopt), QStringList {});
    EXPECT_EQ(networkQualityAiEvidenceLines(NetworkQualityResult::failedWith(at, NetworkQualityFailure::unsupported)),
        QStringList {});
}

TEST(NetworkQualityReader, TurnsEveryOutcomeOfTheToolIntoAResult)
{
    const QString tool = QStringLiteral("/usr/bin/networkQuality");
    const struct {
        const char *name;
        FakeCommandResponse response;
        NetworkQualityFailure failure;
    } cases[] = {
        { "measured", FakeCommandResponse::exits(0, recordedOutput("macos/network-quality/complete.json")),
            NetworkQualityFailure::none },
        { "exit 1", FakeCommandResponse::exits(1, recordedOutput("macos/network-quality/complete.json")),
            NetworkQualityFailure::failed },
        { "error in the output", FakeCommandResponse::exits(0, recordedOutput("macos/network-quality/error-code.json")),
            NetworkQualityFailure::failed },
        { "missing tool", FakeCommandResponse::unavailable(), NetworkQualityFailure::unsupported },
        { "past the limit", FakeCommandResponse::timesOut(), NetworkQualityFailure::timedOut },
        { "not UTF-8", FakeCommandResponse::undecodable(), NetworkQualityFailure::failed },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto runner = std::make_shared<test::FakeCommandRunner>();
        runner->script(tool, { QStringLiteral("-c") }, c.response);
        test::FakeClock clock;
        clock.advanceSeconds(17);
        const NetworkQualityReader reader(runner, clock);
        const NetworkQualityResult result = test::waitFor(reader.run());
        EXPECT_EQ(result.failure, c.failure);
        EXPECT_EQ(result.at, clock.now());
        if (c.failure == NetworkQualityFailure::none)
            EXPECT_EQ(result.responsivenessRpm, 1187);
        else
            EXPECT_EQ(result, NetworkQualityResult::failedWith(clock.now(), c.failure));
        ASSERT_EQ(runner->calls().size(), 1);
        EXPECT_EQ(runner->calls()[0], (test::FakeCommandCall { tool, { QStringLiteral("-c") }, 60s }));
    }
}

TEST(NetworkQualityReader, IsUnsupportedWhereTheSystemHasNoSuchTool)
{
    if (QFile::exists(QStringLiteral("/usr/bin/networkQuality")))
        GTEST_SKIP() << "this machine has the tool";
    test::FakeClock clock;
    const NetworkQualityReader reader(std::make_shared<ProcessDesktopCommandRunner>(), clock);
    EXPECT_EQ(
        test::waitFor(reader.run()), NetworkQualityResult::failedWith(clock.now(), NetworkQualityFailure::unsupported));
}

} // namespace
} // namespace lagwarden
