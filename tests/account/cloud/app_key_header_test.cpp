// Every client of the service that the build's key opens sends it in the one header, on success and on
// failure alike.

#include <functional>

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include "services/account/result_upload_service.h"
#include "services/assistant/diagnostic_chat_service.h"
#include "services/platform/desktop_command_service.h"
#include "services/settings/telemetry_preference_store.h"
#include "services/support/app_telemetry_service.h"
#include "support/fake_clock.h"
#include "support/identity_fakes.h"
#include "support/service_stand_in.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::ServiceStandIn;

// One call of each client, against a service that answers as it should and then one that fails.
struct KeyedClient {
    const char *name;
    QString path;
    QByteArray method;
    std::function<void()> call;
};

TEST(AppKeyHeader, EveryClientSendsTheKeyOnceAnsweredOrFailed)
{
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    ServiceStandIn stand;
    const QString key = ServiceStandIn::appKey();
    const auto identities = std::make_shared<test::FixedIdentityStore>();
    const auto network = std::make_shared<QNetworkAccessManager>();

    HttpAppTelemetryService telemetry(network, stand.baseUrl(), key, identities,
        HttpAppTelemetryService::defaultPreferenceStore(dirs.directories(), clock), clock,
        TelemetryRedactor({ QStringLiteral("/Users/jdoe"), QStringLiteral("jdoe") }), 8s);
    ResultUploadService uploads(
        network, [] { return std::make_shared<QNetworkAccessManager>(); }, stand.baseUrl(), identities, key, 8s);
    DiagnosticChatService assistant(network, stand.baseUrl(), key, identities);
    DesktopCommandService commands(network, stand.baseUrl(), identities, key, QStringLiteral("1.1.1.1"), 1h, 8s);
    int second = 0;
    const std::vector<KeyedClient> clients {
        { "telemetry", ServiceStandIn::telemetryIngestPath, "POST",
            [&] { test::waitFor(telemetry.event(QStringLiteral("app.started"), Json::object())); } },
        { "result upload", ServiceStandIn::submitResultPath, "POST",
            [&] {
                ConnectionTestResult result;
                // Each a result of its own, so the second is sent too.
                result.timestamp = Instant::fromMilliseconds(1'714'579'449'000).addSeconds(++second);
                result.platform = QStringLiteral("macos");
                result.idleLatencyMs = 10.0;
                test::waitFor(uploads.upload(result));
            } },
        { "assistant", ServiceStandIn::aiFeedbackPath, "POST",
            [&] {
                try {
                    test::waitFor(assistant.reportOutcome(QStringLiteral("dns"), QStringLiteral("resolved")));
                } catch (const std::exception &) {
                    // A failed report is the second round's: only what it sent is judged.
                }
            } },
        { "remote commands", ServiceStandIn::commandsPath, "GET", [&] { test::waitFor(commands.poll()); } },
    };

    for (const KeyedClient &client : clients) {
        client.call();
        stand.answer(client.method, client.path,
            [](const test::HttpRequest &) { return test::HttpResponse::text(500, "failed"); });
        client.call();
        const std::vector<test::HttpRequest> sent = stand.requestsTo(client.path);
        ASSERT_EQ(sent.size(), 2u) << client.name;
        for (const test::HttpRequest &request : sent) {
            EXPECT_EQ(request.header("x-lagwarden-app-key"), key.toUtf8()) << client.name;
            int keyHeaders = 0;
            for (const auto &[name, value] : request.headers)
                keyHeaders += name.compare("x-lagwarden-app-key", Qt::CaseInsensitive) == 0 ? 1 : 0;
            EXPECT_EQ(keyHeaders, 1) << client.name;
        }
    }
}

} // namespace
} // namespace lagwarden
