#include <functional>

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

#include "core/enum_names.h"
#include "services/account/bounded_network_access_manager.h"
#include "services/account/desktop_billing_identity_store.h"
#include "services/account/result_upload_service.h"
#include "services/account/service_call.h"
#include "services/account/service_exchange.h"
#include "services/settings/desktop_update_downloader.h"
#include "services/settings/desktop_update_service.h"
#include "services/support/app_telemetry_service.h"
#include "support/fake_clock.h"
#include "support/http_test_server.h"
#include "support/identity_fakes.h"
#include "support/service_stand_in.h"
#include "support/temp_app_directories.h"
#include "support/update_manifest_stand_in.h"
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
        // Qt's manager, and the service's, which the program uses. Qt's reads the body on a thread of its own
        // into a buffer without bound while the cap is looked at on this one, so how far past the cap its
        // server gets depends on how busy this thread is: only the service's manager is held to a bound.
        for (const bool bounded : { false, true }) {
            const std::shared_ptr<QNetworkAccessManager> network = bounded
                ? std::shared_ptr<QNetworkAccessManager>(std::make_shared<BoundedNetworkAccessManager>())
                : std::make_shared<QNetworkAccessManager>();
            SCOPED_TRACE(network->metaObject()->className());
            *sent = 0;
            EXPECT_EQ(c.run(stand, network), c.outcome);
            EXPECT_GT(*sent, maxServiceAnswerBytes) << "the answer did go past the cap";
            if (bounded) {
                EXPECT_LT(*sent, qint64(64) << 20);
            }
        }
    }
}

// The peak resident memory of this process from the call on: the high-water mark is reset first.
class PeakResident {
public:
    PeakResident()
    {
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        _reset = reset.open(QIODevice::WriteOnly) && reset.write("5") == 1;
    }
    bool available() const { return _reset; }
    static qint64 bytes()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toLongLong() * 1024;
        }
        return -1;
    }

private:
    bool _reset = false;
};

// A server that sends header lines without end (1 KiB each): Qt's own manager reads a head without limit
// and says nothing before it ends, which took the update check to 427 MB within its 10 s. Through the
// service's manager every kind of client ends with its own plain error once 64 KiB of head have come,
// long before its time limit, and holds next to nothing.
TEST(AnswerLimits, EveryServiceClientEndsAHeadWithoutEndAtItsBound)
{
    struct Case {
        const char *name;
        QByteArray method;
        QString path;
        bool tls; // the update check and the download ask only over HTTPS
        std::function<QString(const QString &, std::shared_ptr<QNetworkAccessManager>)> run;
        QString outcome;
    };
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    const auto identities = std::make_shared<test::FixedIdentityStore>();
    const Case cases[] = {
        { "the shared answer reader (account, assistant, crash analysis, reports, support)", "GET",
            QStringLiteral("/api/plain"), false,
            [](const QString &base, auto network) {
                return test::waitFor(plainAnswer(network, QUrl(base + "/api/plain")));
            },
            QStringLiteral("another ServiceRequestError") },
        { "the account, preference, deletion and remote-window calls", "GET", QStringLiteral("/api/call"), false,
            [](const QString &base, auto network) { return test::waitFor(serviceCall(network, base + "/api/call")); },
            QStringLiteral("another ServiceRequestError") },
        { "the result upload", "POST", test::ServiceStandIn::submitResultPath, false,
            [&](const QString &base, auto network) {
                auto identityStore = std::make_shared<FileDesktopBillingIdentityStore>(dirs.directories(), clock);
                ResultUploadService upload(
                    network, [network] { return network; }, base, identityStore, test::ServiceStandIn::appKey(), 30s);
                ConnectionTestResult result;
                result.timestamp = Instant::fromMilliseconds(1'714'579'449'000);
                result.platform = QStringLiteral("macos");
                test::waitFor(upload.upload(result));
                return nameOf(upload.status());
            },
            QStringLiteral("offline") },
        { "the telemetry", "POST", test::ServiceStandIn::telemetryIngestPath, false,
            [&](const QString &base, auto network) {
                HttpAppTelemetryService sink(network, base, test::ServiceStandIn::appKey(), identities,
                    HttpAppTelemetryService::defaultPreferenceStore(dirs.directories(), clock), clock,
                    TelemetryRedactor(QStringList {}), 30s);
                const bool delivered = test::waitFor(sink.deliverEvent(QStringLiteral("app.started"), Json::object()));
                return delivered ? QStringLiteral("delivered") : QStringLiteral("not delivered");
            },
            QStringLiteral("not delivered") },
        { "the update check", "GET", QString::fromLatin1(DesktopUpdateService::manifestPath), true,
            [](const QString &base, auto network) {
                DesktopUpdateService updates(
                    network, base, { QStringLiteral("127.0.0.1") }, ReleaseOrigin::fromInstallerUrl(base), 30s);
                return test::waitFor(updates.check()).message.value_or(QString());
            },
            QStringLiteral("The update check failed.") },
        { "the installer download, which reads the body as it arrives", "GET", test::updateReleasePath, true,
            [&](const QString &base, auto network) {
                DesktopUpdateDownloader downloader(
                    network, dirs.directories(), ReleaseOrigin::fromInstallerUrl(base), DesktopUpdateDownloadLimits {});
                const DesktopUpdateBuild build { "universal", "dmg", QUrl(base + test::updateReleasePath), "84 MB",
                    QString(64, u'0'), true };
                try {
                    test::waitFor(downloader.download(build, {}));
                    return QStringLiteral("downloaded");
                } catch (const DesktopUpdateException &) {
                    return QStringLiteral("DesktopUpdateException");
                }
            },
            QStringLiteral("DesktopUpdateException") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto sent = std::make_shared<qint64>(0);
        const auto endless = [sent](const test::HttpRequest &) {
            test::HttpResponse head = test::HttpResponse::headWithoutEnd();
            head.generator = [lines = head.generator, sent] {
                QByteArray piece = lines();
                *sent += piece.size();
                return piece;
            };
            return head;
        };
        test::ServiceStandIn stand;
        test::HttpTestServer secure { test::HttpTestServer::Transport::Tls };
        if (c.tls) {
            secure.route(c.method, c.path, endless);
        } else {
            stand.answer(c.method, c.path, endless);
        }
        const auto network = std::make_shared<BoundedNetworkAccessManager>();
        const PeakResident peak;
        const qint64 before = PeakResident::bytes();
        EXPECT_EQ(c.run(c.tls ? secure.baseUrl() : stand.baseUrl(), network), c.outcome);
        // Refused at its bound, not waited out: what the server could hand over beyond it is what the socket
        // buffers took (Qt's own manager takes gigabytes within these limits).
        EXPECT_GT(*sent, qint64(64) << 10) << "the head did go past its bound";
        EXPECT_LT(*sent, qint64(64) << 20);
        if (peak.available()) {
            EXPECT_LT(PeakResident::bytes() - before, qint64(100) << 20);
        }
    }
}

TEST(AnswerLimits, AnAnswerOfExactlyTheCapIsReadWhole)
{
    test::ServiceStandIn stand;
    const QByteArray body(qsizetype(maxServiceAnswerBytes), 'x');
    stand.answer("GET", QStringLiteral("/api/plain"),
        [body](const test::HttpRequest &) { return test::HttpResponse::text(200, body); });
    for (const auto &network : { std::make_shared<QNetworkAccessManager>(),
             std::shared_ptr<QNetworkAccessManager>(std::make_shared<BoundedNetworkAccessManager>()) }) {
        SCOPED_TRACE(network->metaObject()->className());
        EXPECT_EQ(test::waitFor(plainAnswer(network, QUrl(stand.baseUrl() + "/api/plain"))),
            QStringLiteral("%1 bytes").arg(maxServiceAnswerBytes));
        EXPECT_EQ(test::waitFor(serviceCall(network, stand.baseUrl() + "/api/plain")),
            QStringLiteral("%1 bytes").arg(maxServiceAnswerBytes));
    }
}

} // namespace
} // namespace lagwarden
