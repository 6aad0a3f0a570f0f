#include "services/support/support_bundle_service.h"
#include "services/support/support_bundle_uploader.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "support/fake_clock.h"
#include "support/http_test_server.h"
#include "support/read_only_folder.h"
#include "support/temp_app_directories.h"
#include "support/temporary_files.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::HttpResponse;

const SupportBundlePlatform fixedPlatform { QStringLiteral("14.5"), QStringLiteral("en_US"), 8 };

Json operation(int i)
{
    return Json { { "type", "optimize" }, { "result", i % 2 ? "failure" : "success" },
        { "startedAt", QStringLiteral("2026-01-0%1T10:00:00.000").arg(1 + i % 9).toStdString() },
        { "durationMs", 100 + i }, { "errorCode", i % 2 ? Json("E_DNS") : Json(nullptr) },
        { "errorMessage", i % 2 ? Json("resolver refused") : Json(nullptr) } };
}

Json result(int i)
{
    return Json { { "timestamp",
                      QStringLiteral("2026-01-01T10:%1:00.000").arg(i % 60, 2, 10, QLatin1Char('0')).toStdString() },
        { "downloadMbps", 100.0 + i }, { "uploadMbps", 20.5 }, { "idleLatencyMs", 12.0 }, { "jitterMs", 1.5 },
        { "packetLossPercent", 0.0 } };
}

Json settings()
{
    return Json { { "profile", "gaming" }, { "status", "unknown" }, { "autoOptimizeOnGameDetect", false },
        { "autoSuspendProcesses", false }, { "autoPowerPlan", false }, { "firstUseWarningAccepted", true },
        { "detected", Json::object() } };
}

SupportBundleInputs inputs(int operations, int results)
{
    SupportBundleInputs in;
    in.version = QStringLiteral("0.2.15");
    in.buildNumber = QStringLiteral("34");
    in.lastError = QStringLiteral("Storage could not be inspected: timed out");
    for (int i = 0; i < operations; ++i)
        in.operations.push_back(operation(i));
    for (int i = 0; i < results; ++i)
        in.results.push_back(result(i));
    in.settings = settings();
    in.diagnosticsEnabled = false;
    return in;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Harness {
    test::TempAppDirectories dirs;
    // 2026-01-01T00:00:00.123456Z
    test::FakeClock clock { Instant::fromMicroseconds(1'767'225'600'123'456) };
    SupportBundleService service(TelemetryRedactor redactor = TelemetryRedactor())
    {
        return SupportBundleService(dirs.directories(), clock, std::move(redactor), fixedPlatform);
    }
};

TEST(SupportBundle, WritesTheGoldenFile)
{
    Harness h;
    const SupportBundle bundle = h.service().write(inputs(2, 2));
    // Beside the exported reports: the user's file to attach, not one of the program's records.
    EXPECT_EQ(bundle.path,
        QDir(h.dirs.directories().downloads())
            .filePath(QStringLiteral("lagwarden-support-2026-01-01T00-00-00-123456Z.json")));
    QFile golden(QStringLiteral(LAGWARDEN_CLOUD_FIXTURES "/support_bundle.json"));
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    EXPECT_EQ(readFile(bundle.path).toStdString(), golden.readAll().toStdString());
    EXPECT_TRUE(test::temporaryFilesOf(bundle.path).isEmpty());
}

TEST(SupportBundle, TakesTheFirstHundredRecordsAndTwentyResults)
{
    Harness h;
    const Json written = json::parse(readFile(h.service().write(inputs(150, 100)).path)).value();
    ASSERT_EQ(written["operations"].size(), 100u);
    EXPECT_EQ(written["operations"][0]["durationMs"], 100);
    EXPECT_EQ(written["operations"][99]["durationMs"], 199);
    ASSERT_EQ(written["recentResults"].size(), 20u);
    EXPECT_EQ(written["recentResults"][19]["downloadMbps"], 119.0);
}

TEST(SupportBundle, CarriesNothingThatNamesTheUserOrTheMachine)
{
    Harness h;
    const QStringList secrets { QStringLiteral("alicewonder"), QStringLiteral("alices-macbook"),
        QStringLiteral("/Users/alicewonder/Library"), QStringLiteral("alice@example.com"),
        QStringLiteral("eyJhbGciOiJIUzI1NiJ9.c2VjcmV0LXRva2Vu.sig"), QStringLiteral("a4:83:e7:12:34:56"),
        QStringLiteral("192.168.1.23") };
    const QString leak
        = QStringLiteral("user alicewonder on alices-macbook, home /Users/alicewonder/Library, mail "
                         "alice@example.com, Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.c2VjcmV0LXRva2Vu.sig, "
                         "MAC a4:83:e7:12:34:56, address 192.168.1.23");
    SupportBundleInputs in = inputs(3, 3);
    in.lastError = leak;
    in.operations[1]["errorMessage"] = leak.toStdString();
    in.settings["detected"] = Json { { leak.toStdString(), leak.toStdString() } };
    const SupportBundle bundle
        = h.service(TelemetryRedactor({ QStringLiteral("alicewonder"), QStringLiteral("alices-macbook") })).write(in);
    const QByteArray written = readFile(bundle.path);
    ASSERT_FALSE(written.isEmpty());
    for (const QString &secret : secrets)
        EXPECT_FALSE(written.contains(secret.toUtf8())) << secret.toStdString();
    EXPECT_TRUE(written.contains("\"installationId\": null"));

    // And what reaches the intake is that same file.
    test::HttpTestServer intake(test::HttpTestServer::Transport::Tls);
    intake.route("POST", QStringLiteral("/bundle"), [](const test::HttpRequest &) {
        return HttpResponse::json(201, Json { { "reference", "LW-1" } });
    });
    SupportBundleUploader uploader(
        std::make_shared<QNetworkAccessManager>(), intake.url(QStringLiteral("/bundle")).toString());
    EXPECT_EQ(test::waitFor(uploader.upload(bundle.path)), QStringLiteral("LW-1"));
    ASSERT_EQ(intake.requests().size(), 1u);
    EXPECT_EQ(intake.requests().front().body, written);
}

TEST(SupportBundle, AFolderThatCannotBeWrittenFailsAndLeavesNoFile)
{
    Harness h;
    test::ReadOnlyFolder folder(h.dirs.directories().downloads());
    if (!folder.readOnly())
        GTEST_SKIP() << "this file system lets root write into a read-only folder";
    try {
        h.service().write(inputs(1, 1));
        FAIL() << "the write succeeded";
    } catch (const SupportBundleException &failure) {
        EXPECT_EQ(failure.message(),
            QStringLiteral("Could not write the support bundle: ")
                + QString::fromLocal8Bit(std::strerror(folder.expectedError())));
    }
    EXPECT_EQ(QDir(h.dirs.directories().downloads()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

// The uploader against an https intake of the test kit.
struct IntakeHarness {
    test::TempAppDirectories dirs;
    test::HttpTestServer intake { test::HttpTestServer::Transport::Tls };
    std::shared_ptr<QNetworkAccessManager> network = std::make_shared<QNetworkAccessManager>();

    QString bundleOf(qsizetype size)
    {
        const QString path = dirs.directories().supportFile(QStringLiteral("bundle.json"));
        writeFileAtomically(path, QByteArray(size, 'x'));
        return path;
    }
    QString upload(const QString &path, QString url = {}, std::chrono::milliseconds limit = 20s)
    {
        SupportBundleUploader uploader(
            network, url.isNull() ? intake.url(QStringLiteral("/bundle")).toString() : url, limit);
        failure.reset();
        try {
            return QStringLiteral("reference ") + test::waitFor(uploader.upload(path));
        } catch (const SupportBundleUploadException &refused) {
            failure = std::pair(refused.failure(), refused.status());
            return refused.message();
        }
    }
    // What the screen says of the last upload: its kind and the intake's status.
    std::optional<std::pair<SupportUploadFailure, int>> failure;
    void answer(HttpResponse response)
    {
        intake.route("POST", QStringLiteral("/bundle"), [response](const test::HttpRequest &) { return response; });
    }
};

TEST(SupportBundleUpload, SendsTheFileAloneAndGivesTheReference)
{
    IntakeHarness h;
    h.answer(HttpResponse::json(201, Json { { "reference", "LW-7F3A" } }));
    const QString path = h.bundleOf(10);
    EXPECT_EQ(h.upload(path), QStringLiteral("reference LW-7F3A"));
    ASSERT_EQ(h.intake.requests().size(), 1u);
    const test::HttpRequest &request = h.intake.requests().front();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.path, QStringLiteral("/bundle"));
    EXPECT_EQ(request.body, QByteArray(10, 'x'));
    EXPECT_EQ(request.header("content-type"), QByteArray("application/json"));
    for (const auto &[name, value] : request.headers) {
        const QByteArray lower = name.toLower();
        EXPECT_FALSE(lower == "authorization" || lower == "cookie" || lower.startsWith("x-lagwarden-"))
            << name.toStdString();
    }
}

TEST(SupportBundleUpload, EveryAnswerGivesItsSentence)
{
    const QString noReference = QStringLiteral("Support accepted the bundle but did not return a reference code.");
    using Failure = std::optional<std::pair<SupportUploadFailure, int>>;
    const Failure none = std::pair(SupportUploadFailure::noReference, 0);
    struct Case {
        const char *name;
        HttpResponse response;
        QString expected;
        Failure failure;
    };
    const Case cases[] = {
        { "text reference", HttpResponse::json(201, Json { { "reference", " 42 " } }), QStringLiteral("reference  42 "),
            std::nullopt },
        { "number reference", HttpResponse::json(201, Json { { "reference", 42 } }), noReference, none },
        { "no reference", HttpResponse::json(201, Json::object()), noReference, none },
        { "a list", HttpResponse::json(201, Json::array({ Json { { "reference", "A" } } })), noReference, none },
        { "not JSON", HttpResponse::text(201, "<html>thanks</html>"), noReference, none },
        { "answer past 64 KiB",
            HttpResponse::text(201, "{\"reference\":\"A\",\"pad\":\"" + QByteArray(70'000, 'p') + "\"}"), noReference,
            none },
        { "ok is not created", HttpResponse::json(200, Json { { "reference", "A" } }),
            QStringLiteral("Support did not accept the bundle (HTTP 200)."),
            std::pair(SupportUploadFailure::refused, 200) },
        { "rate limited", HttpResponse::json(429, Json::object()),
            QStringLiteral("Too many bundles sent from this connection. Try again in a minute."),
            std::pair(SupportUploadFailure::tooMany, 0) },
        { "server error", HttpResponse::text(500, "down"),
            QStringLiteral("Support did not accept the bundle (HTTP 500)."),
            std::pair(SupportUploadFailure::refused, 500) },
    };
    IntakeHarness h;
    const QString path = h.bundleOf(100);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        h.answer(c.response);
        EXPECT_EQ(h.upload(path), c.expected);
        EXPECT_EQ(h.failure, c.failure);
    }
}

TEST(SupportBundleUpload, FollowsNoRedirect)
{
    IntakeHarness h;
    HttpResponse moved = HttpResponse::text(302, "moved");
    moved.headers = { { "Location", h.intake.url(QStringLiteral("/elsewhere")).toString().toUtf8() } };
    h.answer(moved);
    h.intake.route("POST", QStringLiteral("/elsewhere"), [](const test::HttpRequest &) {
        return HttpResponse::json(201, Json { { "reference", "stolen" } });
    });
    h.intake.route("GET", QStringLiteral("/elsewhere"), [](const test::HttpRequest &) {
        return HttpResponse::json(201, Json { { "reference", "stolen" } });
    });
    EXPECT_EQ(h.upload(h.bundleOf(10)), QStringLiteral("Support did not accept the bundle (HTTP 302)."));
    ASSERT_EQ(h.intake.requests().size(), 1u);
    EXPECT_EQ(h.intake.requests().front().path, QStringLiteral("/bundle"));
}

TEST(SupportBundleUpload, NoAnswerMeansSupportCannotBeReached)
{
    const QString unreachable
        = QStringLiteral("Could not reach support. Check your connection, or attach the file to an email instead.");
    IntakeHarness h;
    const QString path = h.bundleOf(10);
    h.answer(HttpResponse::neverAnswer());
    EXPECT_EQ(h.upload(path, {}, 200ms), unreachable);
    EXPECT_EQ(h.failure, std::pair(SupportUploadFailure::unreachable, 0));
    // A port nobody listens on any more.
    QString closedUrl;
    {
        test::HttpTestServer gone(test::HttpTestServer::Transport::Tls);
        closedUrl = gone.url(QStringLiteral("/bundle")).toString();
    }
    EXPECT_EQ(h.upload(path, closedUrl), unreachable);
}

TEST(SupportBundleUpload, RefusesBeforeSendingWhatItMustNotSend)
{
    IntakeHarness h;
    h.answer(HttpResponse::json(201, Json { { "reference", "A" } }));
    const QString invalid = QStringLiteral("The support upload address is not valid.");
    const QString path = h.bundleOf(10);
    QString plain = h.intake.url(QStringLiteral("/bundle")).toString();
    plain.replace(QStringLiteral("https://"), QStringLiteral("http://"));
    // No usable address: the build has no intake, which the screens say is not set up here.
    for (const QString &url : { plain, QString(QStringLiteral("")), QStringLiteral("https://") }) {
        SCOPED_TRACE(url.toStdString());
        EXPECT_EQ(h.upload(path, url), invalid);
        EXPECT_EQ(h.failure, std::pair(SupportUploadFailure::notConfigured, 0));
    }
    EXPECT_EQ(h.upload(h.dirs.directories().supportFile(QStringLiteral("missing.json"))),
        QStringLiteral("The support bundle could not be read. Try creating a new one."));
    EXPECT_EQ(h.upload(h.bundleOf(SupportBundleUploader::bundleLimit + 1)),
        QStringLiteral("This support bundle is too large to send. Please attach it to an email instead."));
    EXPECT_TRUE(h.intake.requests().empty());
    // Exactly the limit is sent.
    EXPECT_EQ(h.upload(h.bundleOf(SupportBundleUploader::bundleLimit)), QStringLiteral("reference A"));
    ASSERT_EQ(h.intake.requests().size(), 1u);
    EXPECT_EQ(h.intake.requests().front().bodySize, SupportBundleUploader::bundleLimit);
}

} // namespace
} // namespace lagwarden
