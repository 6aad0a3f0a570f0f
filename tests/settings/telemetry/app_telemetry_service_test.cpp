#include "services/support/app_telemetry_service.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTcpServer>

#include <QLoggingCategory>

#include <gtest/gtest.h>

#include "core/async.h"
#include "core/atomic_file.h"
#include "services/settings/telemetry_preference_store.h"
#include "services/support/telemetry_error_hooks.h"
#include "support/fake_clock.h"
#include "support/identity_fakes.h"
#include "support/recording_telemetry.h"
#include "support/service_stand_in.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

using namespace std::chrono_literals;

namespace lagwarden {
namespace {

const QString ingest = test::ServiceStandIn::telemetryIngestPath;

class Telemetry : public ::testing::Test {
protected:
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::ServiceStandIn service;
    std::shared_ptr<test::FixedIdentityStore> identities = std::make_shared<test::FixedIdentityStore>();
    std::shared_ptr<QNetworkAccessManager> network = std::make_shared<QNetworkAccessManager>();

    std::unique_ptr<HttpAppTelemetryService> makeSink(const QString &baseUrl, std::chrono::milliseconds limit = 8s)
    {
        return std::make_unique<HttpAppTelemetryService>(network, baseUrl, test::ServiceStandIn::appKey(), identities,
            HttpAppTelemetryService::defaultPreferenceStore(dirs.directories(), clock), clock,
            TelemetryRedactor({ QStringLiteral("/Users/jdoe"), QStringLiteral("jdoe") }), limit);
    }
    std::unique_ptr<HttpAppTelemetryService> sink = makeSink(service.baseUrl());

    void writePreference(const QByteArray &content)
    {
        dirs.writeSupportFile(QStringLiteral("telemetry-preference.json"), content);
    }
};

// Only the headers the sink sets itself, in wire order; the HTTP client adds Host, Content-Length and the
// like around them.
test::HttpHeaders ownHeaders(const test::HttpRequest &request)
{
    static const QList<QByteArray> own { "authorization", "x-lagwarden-installation-id", "x-lagwarden-app-key",
        "content-type" };
    test::HttpHeaders headers;
    for (const auto &header : request.headers) {
        if (own.contains(header.first.toLower()))
            headers.append(header);
    }
    return headers;
}

TEST_F(Telemetry, AnEventIsOnePostWithTheIdentityTheKeyAndTheRedactedRecord)
{
    Json properties { { "server", "/Users/jdoe/Library/x" }, { "downloadMbps", 94.25 }, { "streams", 16 },
        { "ok", true } };
    test::waitFor(sink->event(QStringLiteral("connection_test.completed"), properties, TelemetrySeverity::warning));

    const auto requests = service.requestsTo(ingest);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    const test::HttpHeaders expectedHeaders {
        { "authorization", "Bearer q7Vb3kR9xT2mW8nY4pL6cZ1sD5fG0hJ3aE7uI9oK2rM" },
        { "x-lagwarden-installation-id", "3f2c9a1e-8b4d-4c6a-9e21-7d5b0c8f4a13" },
        { "x-lagwarden-app-key", test::ServiceStandIn::appKey().toLatin1() },
        { "content-type", "application/json" },
    };
    EXPECT_EQ(ownHeaders(requests[0]), expectedHeaders);

    const Json body = service.bodiesTo(ingest).at(0);
    const std::string session = sink->sessionId().toStdString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral(R"(\A[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\z)"))
            .match(sink->sessionId())
            .hasMatch());
    // The platform's own texts vary by machine; the rest is exact, keys in order.
    const Json &device = body.at("device");
    ASSERT_TRUE(device.at("platformVersion").is_string() && device.at("locale").is_string()
        && device.at("timezone").is_string());
    const Json expected {
        { "device",
            { { "platform", "macos" }, { "platformVersion", device.at("platformVersion") },
                { "architecture", "universal" }, { "appVersion", "0.2.15" }, { "buildNumber", "34" },
                { "locale", device.at("locale") }, { "timezone", device.at("timezone") }, { "internal", false },
                { "capabilities",
                    { { "canApplySystemChanges", false }, { "supportsGameDetection", true },
                        { "supportsTray", true } } },
                { "state", { { "sessionId", session } } } } },
        { "events",
            Json::array({ { { "name", "connection_test.completed" }, { "severity", "warning" },
                { "sessionId", session }, { "occurredAt", "2026-01-01T00:00:00.000Z" },
                { "properties",
                    { { "server", "[redacted-local]/Library/x" }, { "downloadMbps", 94.25 }, { "streams", 16 },
                        { "ok", true } } } } }) },
        { "errors", Json::array() },
    };
    EXPECT_EQ(body, expected);
}

TEST_F(Telemetry, AnErrorCarriesItsRedactedTextAndContext)
{
    test::waitFor(sink->error(
        ReportedError { QStringLiteral("StoreError"), QStringLiteral("cannot write /Users/jdoe/x: denied") }));
    Json context { { "operation", "history.save" }, { "file", "/home/alex/h.json" } };
    test::waitFor(sink->error(ReportedError { QStringLiteral("TimeoutError"), QStringLiteral("timed out") },
        QStringLiteral("at save (/Users/jdoe/src/app.cpp:12)"), true, context));

    const auto bodies = service.bodiesTo(ingest);
    ASSERT_EQ(bodies.size(), 2u);
    const std::string session = sink->sessionId().toStdString();
    EXPECT_EQ(bodies[0].at("events"), Json::array());
    EXPECT_EQ(bodies[0].at("errors"),
        Json::array({ { { "type", "StoreError" }, { "message", "cannot write [redacted-local]/x: denied" },
            { "stackTrace", nullptr }, { "fatal", false }, { "sessionId", session },
            { "occurredAt", "2026-01-01T00:00:00.000Z" }, { "context", Json::object() } } }));
    EXPECT_EQ(bodies[1].at("errors").at(0).at("stackTrace"), "at save ([redacted-local]/src/app.cpp:12)");
    EXPECT_EQ(bodies[1].at("errors").at(0).at("fatal"), true);
    EXPECT_EQ(bodies[1].at("errors").at(0).at("context"),
        Json({ { "operation", "history.save" }, { "file", "[redacted-path]" } }));
}

TEST_F(Telemetry, AnEventWithoutPropertiesIsInfoWithAnEmptyObject)
{
    test::waitFor(sink->event(QStringLiteral("app.started")));
    const Json event = service.bodiesTo(ingest).at(0).at("events").at(0);
    EXPECT_EQ(event.at("severity"), "info");
    EXPECT_EQ(event.at("properties"), Json::object());
}

TEST_F(Telemetry, OneTrailingSlashOfTheBaseAddressMakesNoDifference)
{
    const auto slashed = makeSink(service.baseUrl() + QStringLiteral("/"));
    EXPECT_EQ(slashed->endpoint(), sink->endpoint());
    test::waitFor(slashed->event(QStringLiteral("app.started")));
    EXPECT_EQ(service.requestsTo(ingest).size(), 1u);
}

TEST_F(Telemetry, KeepsTheIdentityAfterTheFirstLoad)
{
    test::waitFor(sink->event(QStringLiteral("a.one")));
    test::waitFor(sink->event(QStringLiteral("a.two")));
    EXPECT_EQ(identities->loads, 1);
    const auto requests = service.requestsTo(ingest);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("authorization"), requests[1].header("authorization"));
}

TEST_F(Telemetry, SendsNothingAndMakesNoIdentityWhileSwitchedOff)
{
    const char *offFiles[]
        = { R"({"enabled":false,"updatedAt":"2026-01-01T00:00:00.000Z"})", R"({"enabled":"yes"})", "not json" };
    for (const char *content : offFiles) {
        SCOPED_TRACE(content);
        writePreference(content);
        const auto fresh = makeSink(service.baseUrl());
        EXPECT_FALSE(test::waitFor(fresh->isEnabled()));
        test::waitFor(fresh->event(QStringLiteral("app.started")));
        ReportedError error { QStringLiteral("StoreError"), QStringLiteral("x") };
        test::waitFor(fresh->error(error));
    }
    EXPECT_TRUE(service.requestsTo(ingest).empty());
    EXPECT_EQ(identities->loads, 0);
}

TEST_F(Telemetry, ABuildWithoutAServiceOrAKeySendsNothing)
{
    const auto noService
        = std::make_unique<HttpAppTelemetryService>(network, QString(), test::ServiceStandIn::appKey(), identities,
            HttpAppTelemetryService::defaultPreferenceStore(dirs.directories(), clock), clock, TelemetryRedactor());
    const auto noKey
        = std::make_unique<HttpAppTelemetryService>(network, service.baseUrl(), QStringLiteral("not-a-key"), identities,
            HttpAppTelemetryService::defaultPreferenceStore(dirs.directories(), clock), clock, TelemetryRedactor());
    test::waitFor(noService->event(QStringLiteral("app.started")));
    test::waitFor(noKey->event(QStringLiteral("app.started")));
    EXPECT_TRUE(service.requestsTo(ingest).empty());
    EXPECT_EQ(identities->loads, 0);
}

TEST_F(Telemetry, SwitchingOffHoldsAtOnceEvenWhenTheFileCannotBeWritten)
{
    test::waitFor(sink->event(QStringLiteral("app.started")));
    ASSERT_EQ(service.requestsTo(ingest).size(), 1u);

    // The file's place is taken by a folder: the write fails.
    QDir().mkpath(dirs.directories().supportFile(QStringLiteral("telemetry-preference.json")));
    auto switching = sink->setEnabled(false);
    test::waitFor(sink->event(QStringLiteral("app.after_switch")));
    test::waitFor(std::move(switching));
    EXPECT_EQ(service.requestsTo(ingest).size(), 1u);
    EXPECT_FALSE(test::waitFor(sink->isEnabled()));
}

TEST_F(Telemetry, FailuresDropTheReportSilently)
{
    // The identity cannot be had: nothing is sent, and the next report tries again.
    identities->fail = true;
    test::waitFor(sink->event(QStringLiteral("a.one")));
    EXPECT_TRUE(service.requestsTo(ingest).empty());
    identities->fail = false;
    test::waitFor(sink->event(QStringLiteral("a.two")));
    EXPECT_EQ(service.requestsTo(ingest).size(), 1u);
    EXPECT_EQ(identities->loads, 2);

    // An error status, a server that never answers (a short limit stands for the 8 seconds), and a
    // refused connection all end the report without a trace.
    service.answer("POST", ingest, [](const test::HttpRequest &) {
        return test::HttpResponse::json(500, Json { { "error", "boom" } });
    });
    test::waitFor(sink->event(QStringLiteral("a.three")));
    service.answer("POST", ingest, [](const test::HttpRequest &) { return test::HttpResponse::neverAnswer(); });
    const auto impatient = makeSink(service.baseUrl(), 100ms);
    test::waitFor(impatient->event(QStringLiteral("a.four")), 5s);
    EXPECT_EQ(service.requestsTo(ingest).size(), 3u);

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    const auto refused = makeSink(QStringLiteral("http://127.0.0.1:%1").arg(port));
    test::waitFor(refused->event(QStringLiteral("a.five")), 5s);
}

TEST_F(Telemetry, MarksARunInternalOnlyForExactlyOne)
{
    const QByteArray old = qgetenv("LAGWARDEN_INTERNAL");
    const bool wasSet = qEnvironmentVariableIsSet("LAGWARDEN_INTERNAL");
    qputenv("LAGWARDEN_INTERNAL", "1");
    test::waitFor(sink->event(QStringLiteral("a.one")));
    qputenv("LAGWARDEN_INTERNAL", "true");
    test::waitFor(sink->event(QStringLiteral("a.two")));
    if (wasSet)
        qputenv("LAGWARDEN_INTERNAL", old);
    else
        qunsetenv("LAGWARDEN_INTERNAL");

    const auto bodies = service.bodiesTo(ingest);
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0].at("device").at("internal"), true);
    EXPECT_EQ(bodies[1].at("device").at("internal"), false);
}

QCoro::Task<void> failingWork()
{
    throw StoreError(QStringLiteral("/Users/jdoe/history.json"), QStringLiteral("disk full"));
    co_return;
}

TEST(TelemetryErrorHooks, ReportDetachedFailuresAsFatal)
{
    auto telemetry = std::make_unique<test::RecordingTelemetry>();
    installErrorHandlers(telemetry.get());
    detach(failingWork(), QStringLiteral("history save"));

    ASSERT_EQ(telemetry->errors.size(), 1u);
    const test::RecordingTelemetry::Error &reported = telemetry->errors[0];
    EXPECT_EQ(reported.error.type, QStringLiteral("StoreError"));
    EXPECT_EQ(reported.error.message, QStringLiteral("/Users/jdoe/history.json: disk full"));
    EXPECT_EQ(reported.stackTrace, std::nullopt);
    EXPECT_TRUE(reported.fatal);
    EXPECT_EQ(reported.context, Json::object());

    // A sink that has gone is forgotten, not called.
    telemetry.reset();
    detach(failingWork(), QStringLiteral("history save"));
    setDetachedErrorHook({});
}

TEST(TelemetryErrorHooks, ReportToolkitErrorsAsFatalWithTheirLibrary)
{
    auto telemetry = std::make_unique<test::RecordingTelemetry>();
    installErrorHandlers(telemetry.get());
    const QLoggingCategory widgets("qt.widgets");
    qCWarning(widgets) << "only a warning";
    qCCritical(widgets, "layout loop in %s", "MainWindow");
    ASSERT_TRUE(test::spinUntil([&] { return !telemetry->errors.empty(); }));
    ASSERT_EQ(telemetry->errors.size(), 1u);
    const test::RecordingTelemetry::Error &reported = telemetry->errors[0];
    EXPECT_EQ(reported.error.message, QStringLiteral("layout loop in MainWindow"));
    EXPECT_TRUE(reported.fatal);
    EXPECT_EQ(reported.context, (Json { { "library", "qt.widgets" } }));
    telemetry.reset();
    qCCritical(widgets, "after the sink has gone"); // forgotten, not called
    test::spinFor(std::chrono::milliseconds(10));
    setDetachedErrorHook({});
}

TEST(ReportedError, NamesTheTypeOfAnyException)
{
    EXPECT_EQ(ReportedError::from(std::make_exception_ptr(StoreError(QStringLiteral("f"), QStringLiteral("r")))).type,
        QStringLiteral("StoreError"));
    const ReportedError runtime = ReportedError::from(std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_EQ(runtime.type, QStringLiteral("std::runtime_error"));
    EXPECT_EQ(runtime.message, QStringLiteral("boom"));
    EXPECT_EQ(ReportedError::from(std::make_exception_ptr(42)).type, QStringLiteral("int"));
}

} // namespace
} // namespace lagwarden
