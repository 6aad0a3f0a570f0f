#include "services/settings/desktop_update_downloader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include "support/http_test_server.h"
#include "support/temp_app_directories.h"
#include "support/update_manifest_stand_in.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

const QString &releasePath = test::updateReleasePath;
const QString fileName = QStringLiteral("Lagwarden-0.2.16.dmg");

QString sha256(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// Distinct bytes, so that a piece out of place changes the digest.
QByteArray installerBytes(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 131 + i / 251) & 0xff);
    return bytes;
}

int modeOf(const QString &path)
{
    struct stat info { };
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

struct ProgressReport {
    qint64 received;
    std::optional<qint64> total;
    friend bool operator==(const ProgressReport &, const ProgressReport &) = default;
};

// One downloader against the TLS test server, which is the release origin (its port included); the
// limits are short so that stalls and caps show at once.
class DesktopUpdateDownloaderTest : public ::testing::Test {
protected:
    DesktopUpdateBuild build(const QByteArray &bytes, const QString &path = releasePath) const
    {
        return DesktopUpdateBuild { "universal", "dmg", QUrl(server.baseUrl() + path), "84 MB", sha256(bytes), true };
    }

    void serve(test::HttpResponse response, const QString &path = releasePath)
    {
        server.route("GET", path, [response](const test::HttpRequest &) { return response; });
    }

    std::unique_ptr<DesktopUpdateDownloader> downloader(DesktopUpdateDownloadLimits limits = shortLimits())
    {
        return std::make_unique<DesktopUpdateDownloader>(std::make_shared<QNetworkAccessManager>(), dirs.directories(),
            ReleaseOrigin::fromInstallerUrl(server.baseUrl()), limits);
    }

    static DesktopUpdateDownloadLimits shortLimits()
    {
        DesktopUpdateDownloadLimits limits;
        limits.responseLimit = 2s;
        limits.stallLimit = 300ms;
        limits.maxBytes = 64 * 1024;
        return limits;
    }

    // Runs a download to its end: the installer's path, or the failure it threw.
    QString download(const DesktopUpdateBuild &target, DesktopUpdateDownloadLimits limits = shortLimits())
    {
        const auto loader = downloader(limits);
        const auto record = [this](qint64 received, std::optional<qint64> total) {
            progress.push_back({ received, total });
        };
        QString path;
        try {
            path = test::waitFor(loader->download(target, record));
        } catch (...) {
            loader->dispose();
            throw;
        }
        loader->dispose();
        return path;
    }

    // The failure of a download that must fail.
    template <typename Error>
    Error failureOf(const DesktopUpdateBuild &target, DesktopUpdateDownloadLimits limits = shortLimits())
    {
        try {
            download(target, limits);
        } catch (const Error &error) {
            return error;
        }
        ADD_FAILURE() << "the download did not fail as expected";
        throw std::runtime_error("no failure");
    }

    QString folder() const { return dirs.directories().temporary() + QStringLiteral("/lagwarden-updates"); }
    QStringList filesInFolder() const { return QDir(folder()).entryList(QDir::Files | QDir::System | QDir::Hidden); }

    test::TempAppDirectories dirs;
    test::HttpTestServer server { test::HttpTestServer::Transport::Tls };
    std::vector<ProgressReport> progress;
};

TEST_F(DesktopUpdateDownloaderTest, StreamsTheVerifiedInstallerIntoAFolderOfThisUserOnly)
{
    const QByteArray bytes = installerBytes(40'000);
    struct Case {
        const char *name;
        test::HttpResponse response;
        std::optional<qint64> total;
    };
    const Case cases[] = {
        { "with a length", test::HttpResponse::text(200, bytes, "application/octet-stream"), qint64(bytes.size()) },
        { "chunked, without a length", test::HttpResponse::chunked([bytes, at = 0]() mutable {
             const QByteArray piece = bytes.mid(at, 7000);
             at += piece.size();
             return piece;
         }),
            std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        progress.clear();
        serve(c.response);
        const QString path = download(build(bytes));
        EXPECT_EQ(path, folder() + "/" + fileName);
        EXPECT_EQ(test::readFileOrEmpty(path), bytes);
        EXPECT_EQ(modeOf(path), 0600) << "never executable, and nobody else's to read";
        EXPECT_EQ(modeOf(folder()), 0700);
        EXPECT_EQ(filesInFolder(), QStringList { fileName }) << "no part file is left";
        ASSERT_FALSE(progress.empty());
        qint64 previous = 0;
        for (const ProgressReport &report : progress) {
            EXPECT_GT(report.received, previous);
            EXPECT_EQ(report.total, c.total);
            previous = report.received;
        }
        EXPECT_EQ(progress.back().received, bytes.size());
    }
    const test::HttpRequest &request = server.requests().back();
    EXPECT_EQ(request.header("accept-encoding"), "identity");
    EXPECT_TRUE(request.header("authorization").isNull());
}

TEST_F(DesktopUpdateDownloaderTest, AnEmptyInstallerReportsNoProgress)
{
    serve(test::HttpResponse::text(200, QByteArray(), "application/octet-stream"));
    const QString path = download(build(QByteArray()));
    EXPECT_EQ(QFileInfo(path).size(), 0);
    EXPECT_TRUE(progress.empty());
}

TEST_F(DesktopUpdateDownloaderTest, FetchesNothingFromAnAddressOffTheReleaseOrigin)
{
    const QByteArray bytes = installerBytes(100);
    const QString elsewhere = QStringLiteral("https://localhost:%1").arg(server.port()) + releasePath;
    for (const QString &url : { elsewhere, server.baseUrl() + releasePath + "?x=1",
             server.baseUrl() + "/stable/v0.2.16/build-35/macos/universal/.." }) {
        SCOPED_TRACE(url.toStdString());
        DesktopUpdateBuild target = build(bytes);
        target.url = QUrl(url);
        const DesktopUpdateException error = failureOf<DesktopUpdateException>(target);
        EXPECT_EQ(error.failure(), DesktopUpdateFailure::untrustedSource);
        EXPECT_EQ(error.message(), std::nullopt);
        EXPECT_STREQ(error.what(), "DesktopUpdateException(untrustedSource)");
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(QFileInfo::exists(folder()));
}

TEST_F(DesktopUpdateDownloaderTest, EveryFailureLeavesNoPartFileBehind)
{
    const QByteArray bytes = installerBytes(30'000);
    const qint64 cap = shortLimits().maxBytes;
    test::HttpResponse moved = test::HttpResponse::text(302, "moved");
    moved.headers.append(
        { "Location", (server.baseUrl() + "/stable/v0.2.16/build-35/macos/universal/Other.dmg").toUtf8() });
    test::HttpResponse permanent = moved;
    permanent.status = 301;
    test::HttpResponse paused = test::HttpResponse::text(200, bytes, "application/octet-stream");
    paused.delayBeforeBody = 5s;
    test::HttpResponse cut = test::HttpResponse::text(200, bytes, "application/octet-stream");
    cut.cutAfterBodyBytes = 10'000;
    struct Case {
        const char *name;
        test::HttpResponse response;
        DesktopUpdateFailure failure;
        std::optional<QString> message;
        std::optional<bool> progressed; // whether body bytes were reported before the failure; none: either
    };
    const Case cases[] = {
        { "a temporary redirect", moved, DesktopUpdateFailure::badResponse, "HTTP 302", false },
        { "a permanent redirect", permanent, DesktopUpdateFailure::badResponse, "HTTP 301", false },
        { "not found", test::HttpResponse::text(404, "gone"), DesktopUpdateFailure::badResponse, "HTTP 404", false },
        { "a body that pauses", paused, DesktopUpdateFailure::badResponse,
            "Installer download stalled. Please try again.", false },
        { "a declared length over the cap", test::HttpResponse::stream(cap + 1, test::fillerBody(cap + 1, 4096)),
            DesktopUpdateFailure::tooLarge, std::nullopt, false },
        { "a chunked body one byte over the cap", test::HttpResponse::chunked(test::fillerBody(cap + 1, 4096)),
            DesktopUpdateFailure::tooLarge, std::nullopt, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        progress.clear();
        const std::size_t before = server.requests().size();
        serve(c.response);
        const DesktopUpdateException error = failureOf<DesktopUpdateException>(build(bytes));
        EXPECT_EQ(error.failure(), c.failure);
        EXPECT_EQ(error.message(), c.message);
        if (c.progressed) {
            EXPECT_EQ(!progress.empty(), *c.progressed);
        }
        EXPECT_TRUE(filesInFolder().isEmpty()) << filesInFolder().join(", ").toStdString();
        EXPECT_EQ(server.requests().size(), before + 1) << "a redirect is not followed";
    }

    // A body cut short and one that does not hash to the published digest.
    serve(cut);
    const DesktopUpdateException cutShort = failureOf<DesktopUpdateException>(build(bytes));
    EXPECT_EQ(cutShort.failure(), DesktopUpdateFailure::badResponse);
    EXPECT_TRUE(filesInFolder().isEmpty());

    serve(test::HttpResponse::text(200, bytes, "application/octet-stream"));
    DesktopUpdateBuild wrong = build(bytes);
    wrong.sha256 = sha256("something else");
    const DesktopUpdateException mismatch = failureOf<DesktopUpdateException>(wrong);
    EXPECT_EQ(mismatch.failure(), DesktopUpdateFailure::checksumMismatch);
    EXPECT_EQ(mismatch.message(), "expected " + wrong.sha256 + ", got " + sha256(bytes));
    EXPECT_EQ(std::string(mismatch.what()),
        ("DesktopUpdateException(checksumMismatch: expected " + wrong.sha256 + ", got " + sha256(bytes) + ")")
            .toStdString());
    EXPECT_TRUE(filesInFolder().isEmpty());
}

TEST_F(DesktopUpdateDownloaderTest, GivesUpWhenTheAnswerDoesNotBegin)
{
    serve(test::HttpResponse::neverAnswer());
    DesktopUpdateDownloadLimits limits = shortLimits();
    limits.responseLimit = 200ms;
    const DesktopUpdateException error = failureOf<DesktopUpdateException>(build("x"), limits);
    EXPECT_EQ(error.failure(), DesktopUpdateFailure::badResponse);
    EXPECT_EQ(error.message(), "timed out after 200 ms");
    EXPECT_TRUE(filesInFolder().isEmpty());
}

TEST_F(DesktopUpdateDownloaderTest, AnEarlierInstallerGoesOnlyOnceTheNewOneIsVerified)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    const QString installer = folder() + "/" + fileName;
    test::writeFixtureFile(installer, "the earlier installer");
    const QByteArray bytes = installerBytes(20'000);
    serve(test::HttpResponse::text(200, bytes, "application/octet-stream"));

    DesktopUpdateBuild wrong = build(bytes);
    wrong.sha256 = sha256("another file");
    EXPECT_EQ(failureOf<DesktopUpdateException>(wrong).failure(), DesktopUpdateFailure::checksumMismatch);
    EXPECT_EQ(test::readFileOrEmpty(installer), "the earlier installer");

    EXPECT_EQ(download(build(bytes)), installer);
    EXPECT_EQ(test::readFileOrEmpty(installer), bytes);
    EXPECT_EQ(filesInFolder(), QStringList { fileName });
}

TEST_F(DesktopUpdateDownloaderTest, TakesAPartFileLeftBehindOrPlantedAsALinkAway)
{
    // Another user of the shared temporary folder cannot make the download write through a link.
    ASSERT_TRUE(QDir().mkpath(folder()));
    const QString victim = dirs.root() + "/victim";
    test::writeFixtureFile(victim, "not to be touched");
    ASSERT_TRUE(QFile::link(victim, folder() + "/" + fileName + ".part"));
    const QByteArray bytes = installerBytes(5000);
    serve(test::HttpResponse::text(200, bytes, "application/octet-stream"));
    EXPECT_EQ(test::readFileOrEmpty(download(build(bytes))), bytes);
    EXPECT_EQ(test::readFileOrEmpty(victim), "not to be touched");
    EXPECT_EQ(filesInFolder(), QStringList { fileName });
}

TEST_F(DesktopUpdateDownloaderTest, UsesOnlyARealFolderOfThisUserAndNarrowsItsRights)
{
    const QByteArray bytes = installerBytes(5000);
    serve(test::HttpResponse::text(200, bytes, "application/octet-stream"));

    // A link in place of the folder: nothing is fetched or written, neither here nor where it points.
    const QString elsewhere = dirs.root() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QDir().mkpath(dirs.directories().temporary()));
    ASSERT_TRUE(QFile::link(elsewhere, folder()));
    EXPECT_THROW(download(build(bytes)), DesktopUpdateFileError);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    EXPECT_TRUE(server.requests().empty());
    ASSERT_TRUE(QFile::remove(folder()));

    // Our own folder left open to everyone is narrowed to this user first.
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_EQ(::chmod(QFile::encodeName(folder()).constData(), 0777), 0);
    EXPECT_EQ(test::readFileOrEmpty(download(build(bytes))), bytes);
    EXPECT_EQ(modeOf(folder()), 0700);
}

TEST_F(DesktopUpdateDownloaderTest, RefusesAFolderOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give the folder to another user";
    const QByteArray bytes = installerBytes(5000);
    serve(test::HttpResponse::text(200, bytes, "application/octet-stream"));
    ASSERT_TRUE(QDir().mkpath(folder()));
    ASSERT_EQ(::chown(QFile::encodeName(folder()).constData(), 65534, 65534), 0);
    EXPECT_THROW(download(build(bytes)), DesktopUpdateFileError);
    EXPECT_TRUE(filesInFolder().isEmpty());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DesktopUpdateDownloaderTest, ADisposedDownloaderEndsItsDownloadAsABadResponse)
{
    test::HttpResponse slow = test::HttpResponse::text(200, installerBytes(1000), "application/octet-stream");
    slow.delayBeforeBody = 10s;
    serve(slow);
    DesktopUpdateDownloadLimits limits = shortLimits();
    limits.stallLimit = 30s;
    const auto loader = downloader(limits);
    bool failed = false;
    std::optional<DesktopUpdateFailure> failure;
    const auto run = [](DesktopUpdateDownloader *loader, DesktopUpdateBuild target, bool *failed,
                         std::optional<DesktopUpdateFailure> *failure) -> QCoro::Task<void> {
        const DesktopUpdateDownloader::Progress noProgress;
        try {
            co_await loader->download(std::move(target), noProgress);
        } catch (const DesktopUpdateException &error) {
            *failure = error.failure();
        }
        *failed = true;
    };
    QCoro::Task<void> running = run(loader.get(), build(installerBytes(1000)), &failed, &failure);
    ASSERT_TRUE(test::spinUntil([&] { return server.requests().size() == 1; }));
    loader->dispose();
    test::waitFor(std::move(running));
    EXPECT_TRUE(failed);
    EXPECT_EQ(failure, DesktopUpdateFailure::badResponse);
    EXPECT_TRUE(filesInFolder().isEmpty());
}

} // namespace
} // namespace lagwarden
