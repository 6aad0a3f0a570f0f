#include "state/assistant/assistant_controller.h"

#include "state/app_controller.h"
#include "state/investigate/path_tools_controller.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include "services/assistant/diagnostic_chat_service.h"
#include "services/home/connection_history_store.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/identity_fakes.h"
#include "support/recording_telemetry.h"
#include "support/service_stand_in.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::HttpRequest;
using test::HttpResponse;
using test::ServiceStandIn;

class ControllerAssistant : public ::testing::Test {
protected:
    ConnectionTestResult resultAgo(qint64 seconds, double idle, double worst) const
    {
        ConnectionTestResult result;
        result.timestamp = clock.now().addSeconds(-seconds);
        result.platform = QStringLiteral("macos");
        result.downloadMbps = 90.0;
        result.uploadMbps = 20.0;
        result.idleLatencyMs = idle;
        result.loadedLatencyDownMs = worst;
        result.loadedLatencyUpMs = idle;
        return result;
    }
    AssistantController &start(QList<ConnectionTestResult> history = {})
    {
        if (!history.isEmpty()) {
            ConnectionHistoryStore store(dirs.directories(), clock);
            test::waitFor(store.save(history));
        }
        kit.telemetry = &telemetry;
        kit.diagnosticChat = &chat;
        controller = test::composeControllers(kit.services(), features);
        EXPECT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
        test::drainBackgroundWork();
        return *features.assistant;
    }
    const test::RecordingTelemetry::Event *event(const char *name) const
    {
        return telemetry.lastEvent(QLatin1String(name));
    }
    Incident incident() const
    {
        Incident recorded;
        recorded.id = QStringLiteral("incident-4");
        recorded.startedAt = clock.now().addSeconds(-600);
        recorded.endedAt = clock.now().addSeconds(-60);
        recorded.kinds = { MonitorAlertKind::latencyDegraded };
        recorded.samplesDuring = { resultAgo(300, 20.0, 400.0) };
        return recorded;
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    test::ServiceStandIn stand;
    DiagnosticChatService chat { std::make_shared<QNetworkAccessManager>(), stand.baseUrl(), ServiceStandIn::appKey(),
        std::make_shared<test::FixedIdentityStore>(), { 2s, 2s, 2s } };
    test::ControllerKit kit { dirs.directories(), clock };
    // Before the application controller, which goes first.
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
};

TEST_F(ControllerAssistant, AnalysisOfTheHistoryWithTheHostSettings)
{
    AssistantController &assistant = start({ resultAgo(3600, 20.0, 120.0), resultAgo(60, 20.0, 250.0) });
    test::waitFor(assistant.requestCopilotAnalysis(std::nullopt, QStringLiteral("bad_grade")));

    ASSERT_TRUE(assistant.copilotAnalysis());
    EXPECT_EQ(assistant.copilotAnalysis()->summary, QStringLiteral("Latency rises under upload load."));
    EXPECT_FALSE(assistant.copilotError());
    EXPECT_FALSE(assistant.isAnalyzingWithAi());
    EXPECT_EQ(assistant.copilotResultAt(), controller->connectionTest().lastResult()->timestamp);

    const std::vector<Json> bodies = stand.bodiesTo(ServiceStandIn::copilotPath);
    ASSERT_EQ(bodies.size(), 1u);
    // The macOS settings cannot be read here, so the resolvers are "unknown".
    EXPECT_EQ(json::dump(bodies[0]),
        json::dump(Json { { "report",
                              DiagnosticChatService::report(
                                  controller->connectionTest().history(), features.pathTools->pathEvidenceForAi()) },
            { "hostSettings", buildMacosHostSettingsPayload({}) } }));
    EXPECT_EQ(bodies[0]["hostSettings"][2]["state"], "unknown");

    ASSERT_TRUE(event("ai.explain_requested"));
    EXPECT_EQ(event("ai.explain_requested")->properties, (Json { { "source", "bad_grade" }, { "grade", "D" } }));
    ASSERT_TRUE(event("ai.analysis_completed"));
    EXPECT_EQ(event("ai.analysis_completed")->properties,
        (Json { { "source", "bad_grade" }, { "hostFixes", 1 }, { "confidence", "medium" } }));
}

TEST_F(ControllerAssistant, AnEmptyHistoryFailsAtOnce)
{
    AssistantController &assistant = start();
    test::waitFor(assistant.requestCopilotAnalysis());
    EXPECT_EQ(assistant.copilotError(), QStringLiteral("Run a connection test so DE Vodezu has evidence to read."));
    EXPECT_FALSE(assistant.copilotErrorCode());
    EXPECT_FALSE(assistant.copilotResultAt());
    EXPECT_TRUE(stand.requestsTo(ServiceStandIn::copilotPath).empty());
    EXPECT_EQ(event("ai.explain_requested")->properties, (Json { { "source", "ai_doctor" } }));
    EXPECT_EQ(event("ai.explain_failed")->properties, (Json { { "source", "ai_doctor" }, { "code", "error" } }));
    EXPECT_EQ(telemetry.eventCount(QLatin1String("ai.analysis_completed")), 0);
}

TEST_F(ControllerAssistant, FailuresKeepTheServiceWordsOrSayOneSentence)
{
    AssistantController &assistant = start({ resultAgo(60, 20.0, 40.0) });
    stand.answer("POST", ServiceStandIn::copilotPath, [](const HttpRequest &) {
        return HttpResponse::json(429, Json { { "error", "Too many questions today." }, { "code", "rate_limited" } });
    });
    test::waitFor(assistant.requestCopilotAnalysis());
    EXPECT_EQ(assistant.copilotError(), QStringLiteral("Too many questions today."));
    EXPECT_EQ(assistant.copilotErrorCode(), QStringLiteral("rate_limited"));
    EXPECT_EQ(event("ai.explain_failed")->properties, (Json { { "source", "ai_doctor" }, { "code", "rate_limited" } }));

    // Unreachable: the one sentence, and a telemetry error naming the operation. The code is cleared.
    stand.answer("POST", ServiceStandIn::copilotPath, [](const HttpRequest &) { return HttpResponse::neverAnswer(); });
    test::waitFor(assistant.requestCopilotAnalysis());
    EXPECT_EQ(assistant.copilotError(), QStringLiteral("DE Vodezu could not analyze these results."));
    EXPECT_FALSE(assistant.copilotErrorCode());
    ASSERT_EQ(telemetry.errors.size(), 1u);
    EXPECT_EQ(telemetry.errors[0].context, (Json { { "operation", "copilot_analysis" } }));
}

TEST_F(ControllerAssistant, AnAnswerStaysForItsResultAndGoesWithANewerOne)
{
    AssistantController &assistant = start({ resultAgo(60, 20.0, 40.0) });
    test::waitFor(assistant.requestCopilotAnalysis());
    ASSERT_TRUE(assistant.copilotAnalysis());

    // Asked again about the same result: the answer stays on screen while the request runs, and a third
    // request meanwhile returns at once.
    stand.answer("POST", ServiceStandIn::copilotPath, [](const HttpRequest &) {
        HttpResponse slow = HttpResponse::json(200, Json { { "summary", "Second look." } });
        slow.delayBeforeHead = 200ms;
        return slow;
    });
    QCoro::Task<void> second = assistant.requestCopilotAnalysis();
    EXPECT_TRUE(assistant.isAnalyzingWithAi());
    EXPECT_TRUE(assistant.copilotAnalysis());
    test::waitFor(assistant.requestCopilotAnalysis());
    test::waitFor(std::move(second));
    EXPECT_EQ(assistant.copilotAnalysis()->summary, QStringLiteral("Second look."));
    EXPECT_EQ(stand.requestsTo(ServiceStandIn::copilotPath).size(), 2u);

    // A newer result: the next request clears the old answer before it asks, also when it fails.
    test::waitFor(features.connectionTest->appendConnectionResults({ resultAgo(0, 20.0, 40.0) }));
    stand.answer("POST", ServiceStandIn::copilotPath, [](const HttpRequest &) {
        return HttpResponse::json(500, Json { { "error", "Down." } });
    });
    test::waitFor(assistant.requestCopilotAnalysis());
    EXPECT_FALSE(assistant.copilotAnalysis());
    EXPECT_EQ(assistant.copilotResultAt(), clock.now());
}

TEST_F(ControllerAssistant, ExplainsAnIncidentAndKeepsTheReplyWithItsId)
{
    AssistantController &assistant = start({ resultAgo(60, 20.0, 40.0) });
    QCoro::Task<void> explaining = assistant.explainIncident(incident());
    EXPECT_EQ(assistant.explainingIncidentId(), QStringLiteral("incident-4"));
    test::waitFor(std::move(explaining));
    EXPECT_FALSE(assistant.isExplainingIncident());
    ASSERT_TRUE(assistant.lastIncidentExplanation());
    EXPECT_EQ(*assistant.lastIncidentExplanation(),
        (AssistantController::IncidentExplanation {
            QStringLiteral("incident-4"), QStringLiteral("Your upload fills the router's queue.") }));
    EXPECT_FALSE(controller->lastError());

    const std::vector<Json> bodies = stand.bodiesTo(ServiceStandIn::chatPath);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["messages"],
        Json::array(
            { Json { { "role", "user" }, { "content", "Explain this incident and what most likely caused it." } } }));
    EXPECT_TRUE(bodies[0]["pastedEvidence"].get<std::string>().starts_with("Network incident report"));
    EXPECT_FALSE(bodies[0].contains("images"));
    EXPECT_FALSE(bodies[0]["report"].contains("pathEvidence"));
}

TEST_F(ControllerAssistant, AFailedExplanationBecomesTheLastError)
{
    AssistantController &assistant = start({ resultAgo(60, 20.0, 40.0) });
    stand.answer("POST", ServiceStandIn::chatPath, [](const HttpRequest &) { return HttpResponse::text(200, "  "); });
    test::waitFor(assistant.explainIncident(incident()));
    EXPECT_EQ(controller->lastError(), QStringLiteral("DE Vodezu could not analyze these results."));
    EXPECT_FALSE(assistant.lastIncidentExplanation());

    stand.answer(
        "POST", ServiceStandIn::chatPath, [](const HttpRequest &) { return HttpResponse::closeWithoutAnswer(); });
    test::waitFor(assistant.explainIncident(incident()));
    ASSERT_TRUE(controller->lastError());
    EXPECT_TRUE(controller->lastError()->startsWith(QStringLiteral("Incident explanation failed: ")))
        << controller->lastError()->toStdString();
    EXPECT_FALSE(assistant.isExplainingIncident());
}

} // namespace
} // namespace lagwarden
