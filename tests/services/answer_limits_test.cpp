#include <functional>

#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include "services/support/app_telemetry_service.h"
#include "services/account/desktop_billing_identity_store.h"
#include "services/account/result_upload_service.h"
#include "services/account/service_call.h"
#include "services/account/service_exchange.h"
#include "support/fake_clock.h"
#include "support/identity_fakes.h"
#include "support/service_stand_in.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

// A 200 answer whose chunked body never ends; `sent` counts the bytes handed to the connection.
test::HttpResponse endlessAnswer(std::shared_ptr<qint64> sent)
{
    const QByteArray piece(64 * 1024, 'x');
    return test::HttpResponse::chunked([piece, sent] {
        *sent += piece.size();
        return piece;
    });
}

QString failureOf(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ServiceRequestError &failure) {
        switch (failure.failure()) {
        case ServiceFailure::oversizedAnswer:
            return QStringLiteral("oversizedAnswer");
        case ServiceFailure::malformedAnswer:
            return QStringLiteral("malformedAnswer");
        default:
            return QStringLiteral("another ServiceRequestError");
        }
    } catch (const TimeoutError &) {
        return QStringLiteral("timeout");
    } catch (...) {
        return QStringLiteral("another failure");
    }
}

QCoro::Task<QString> plainAnswer(std::shared_ptr<QNetworkAccessManager> network, QUrl url)
{
    try {
        const ServiceAnswer answer = co_await awaitServiceAnswer(network->get(QNetworkRequest(url)), 30s);
        co_return QStringLiteral("%1 bytes").arg(answer.body.size());
    } catch (...) {
        co_return failureOf(std::current_exception());
    }
}

QCoro::Task<QString> serviceCall(std::shared_ptr<QNetworkAccessManager> network, QString url)
{
    ClientReplies replies(network.get());
    try {
        ServiceCall call { "GET", url, {}, {} };
        const ServiceAnswer answer = co_await callService(*network, replies, std::move(call), 30s);
        co_return QStringLiteral("%1 bytes").arg(answer.body.size());
    } catch (...) {
        co_return failureOf(std::current_exception());
    }
}

// Every client that reads a service answer whole, or leaves it in Qt's buffer unread, stops at the
// shared cap: an answer without end ends in the client's own error long before its time limit, and the
// server could hand over only what the socket buffers take beyond the cap.
TEST(AnswerLimits, EveryServiceClientStopsAnEndlessAnswerAtTheCap)
{
    struct Case {
        const char *name;
        QString path;
        std::function<QString(test::ServiceStandIn &, std::shared_ptr<QNetworkAccessManager>)> run;
        QString outcome;
    };
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    const auto identities = std::make_shared<test::FixedIdentityStore>();
    const Case cases[] = {
        { "the shared answer reader", QStringLiteral("/api/plain"),
            [](test::ServiceStandIn &stand, auto network) {
                return test::waitFor(plainAnswer(network, QUrl(stand.baseUrl() + "/api/plain")));
            },
            QStringLiteral("oversizedAnswer") },
        { "the account, preference, deletion and remote-window calls", QStringLiteral("/api/call"),
            [](test::ServiceStandIn &stand, auto network) {
                return test::waitFor(serviceCall(network, stand.baseUrl() + "/api/call"));
            },
            QStringLiteral("malformedAnswer") },
        { "the result upload", test::ServiceStandIn::submitResultPath,
            [&](test::ServiceStandIn &stand, auto network) {
                auto identityStore = std::make_shared<FileDesktopBillingIdentityStore>(dirs.directories(), clock);
                ResultUploadService upload(
                    network, [network] { return network; }, stand.baseUrl(), identityStore,
                    test::ServiceStandIn::appKey(), 30s);
                ConnectionTestResult result;
                result.timestamp = Instant::fromMilliseconds(1'714'579'449'000);
                result.platform = QStringLiteral("macos");
                test::waitFor(upload.upload(result));
                return upload.status() == ResultSyncStatus::invalidResponse ? QStringLiteral("invalidResponse")
                                                                            : QStringLiteral("another status");
            },
            QStringLiteral("invalidResponse") },
        { "the telemetry, which never reads its answers", test::ServiceStandIn::telemetryIngestPath,
            [&](test::ServiceStandIn &stand, auto network) {
                HttpAppTelemetryService sink(network, stand.baseUrl(), test::ServiceStandIn::appKey(), identities,
                    HttpAppTelemetryService::defaultPreferenceStore(dirs.directories(), clock), clock,
                    TelemetryRedactor(QStringList {}), 30s);
                const bool delivered = test::waitFor(sink.deliverEvent(QStringLiteral("app.started"), Json::object()));
                return delivered ? QStringLiteral("delivered") : QStringLiteral("not delivered");
            },
            QStringLiteral("not delivered") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        test::ServiceStandIn stand;
        const auto sent = std::make_shared<qint64>(0);
        const QByteArray method = c.path.startsWith(QLatin1String("/api/submit")) || c.path.contains("telemetry")
            ? QByteArray("POST")
            : QByteArray("GET");
        stand.answer(method, c.path, [sent](const test::HttpRequest &) { return endlessAnswer(sent); });
        const auto network = std::make_shared<QNetworkAccessManager>();
        EXPECT_EQ(c.run(stand, network), c.outcome);
        EXPECT_GT(*sent, maxServiceAnswerBytes) << "the answer did go past the cap";
        EXPECT_LT(*sent, qint64(64) << 20);
    }
}

TEST(AnswerLimits, AnAnswerOfExactlyTheCapIsReadWhole)
{
    test::ServiceStandIn stand;
    const QByteArray body(qsizetype(maxServiceAnswerBytes), 'x');
    stand.answer("GET", QStringLiteral("/api/plain"),
        [body](const test::HttpRequest &) { return test::HttpResponse::text(200, body); });
    const auto network = std::make_shared<QNetworkAccessManager>();
    EXPECT_EQ(test::waitFor(plainAnswer(network, QUrl(stand.baseUrl() + "/api/plain"))),
        QStringLiteral("%1 bytes").arg(maxServiceAnswerBytes));
    EXPECT_EQ(test::waitFor(serviceCall(network, stand.baseUrl() + "/api/plain")),
        QStringLiteral("%1 bytes").arg(maxServiceAnswerBytes));
}

} // namespace
} // namespace lagwarden
