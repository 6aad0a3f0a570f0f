#include "services/settings/desktop_update_service.h"

#include <functional>

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include "support/http_test_server.h"
#include "support/update_manifest_stand_in.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

const QString manifestPath = QString::fromLatin1(DesktopUpdateService::manifestPath);
const QString digest = QStringLiteral("0123456789abcdef").repeated(4);

// The update service over HTTPS on loopback: the TLS test server is both the trusted manifest host and the
// release origin (its port included), so the production rules run unchanged against it.
class DesktopUpdateServiceTest : public ::testing::Test {
protected:
    QString origin() const { return server.baseUrl(); }
    QString buildUrl(const QString &file = QStringLiteral("Lagwarden-0.2.16.dmg")) const
    {
        return origin() + QStringLiteral("/stable/v0.2.16/build-35/macos/universal/") + file;
    }

    // A manifest as the service publishes it: a newer signed universal build for macOS.
    Json manifest() const { return test::updateManifest(origin(), digest); }

    void publish(const Json &body)
    {
        server.route(
            "GET", manifestPath, [body](const test::HttpRequest &) { return test::HttpResponse::json(200, body); });
    }

    std::unique_ptr<DesktopUpdateService> service(std::optional<QString> base = std::nullopt,
        QStringList hosts = { QStringLiteral("127.0.0.1") }, std::chrono::milliseconds limit = 10s)
    {
        return std::make_unique<DesktopUpdateService>(
            network, base.value_or(origin()), std::move(hosts), ReleaseOrigin::fromInstallerUrl(origin()), limit);
    }

    DesktopUpdateResult check(const Json &body)
    {
        publish(body);
        return test::waitFor(service()->check());
    }

    test::HttpTestServer server { test::HttpTestServer::Transport::Tls };
    std::shared_ptr<QNetworkAccessManager> network = std::make_shared<QNetworkAccessManager>();
};

TEST_F(DesktopUpdateServiceTest, OffersANewerSignedBuildAndAsksWithoutIdentity)
{
    const DesktopUpdateResult result = check(manifest());
    EXPECT_EQ(result.state, DesktopUpdateState::available);
    ASSERT_TRUE(result.manifest);
    EXPECT_EQ(result.manifest->latestVersion(), "0.2.16");
    EXPECT_EQ(result.manifest->releaseNotesUrl(), QUrl("https://lagwarden.example/releases/0.2.16"));
    const DesktopUpdateBuild expected { "universal", "dmg", QUrl(buildUrl()), "84 MB", digest, true };
    EXPECT_EQ(result.build, expected);
    EXPECT_EQ(result.message, std::nullopt);

    ASSERT_EQ(server.requests().size(), 1u);
    const test::HttpRequest &request = server.requests()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, manifestPath.toUtf8());
    for (const char *header : { "authorization", "x-lagwarden-installation-id", "x-lagwarden-app-key" })
        EXPECT_TRUE(request.header(header).isNull()) << header;
}

TEST_F(DesktopUpdateServiceTest, DecidesByVersionThenBuildNumberAndNeverGoesBackwards)
{
    // This build is 0.2.15 build 34. Each manifest's build address names its own version and build.
    struct Case {
        const char *name;
        const char *latestVersion;
        const char *latestBuild;
        bool critical;
        const char *minimum;
        DesktopUpdateState state;
    };
    using State = DesktopUpdateState;
    const Case cases[] = {
        { "same version, later build", "0.2.15", "35", false, "0.2.0", State::available },
        { "same version and build", "0.2.15", "34", false, "0.2.0", State::current },
        { "build numbers compare as numbers", "0.2.15", "034", false, "0.2.0", State::current },
        { "parts compare as numbers", "0.10.0", "1", false, "0.2.0", State::available },
        { "critical at the minimum is only newer", "0.2.16", "1", true, "0.2.15", State::available },
        { "critical below the minimum and newer", "0.3.0", "40", true, "0.3.0", State::critical },
        { "critical above the minimum and current", "0.2.15", "34", true, "0.2.14", State::current },
        { "the same manifest without critical", "0.2.15", "34", false, "0.3.0", State::current },
        // Each of these would hand over a build that is not newer than this one.
        { "an earlier build", "0.2.15", "9", false, "0.2.0", State::unavailable },
        { "an earlier build by number", "0.2.15", "033", false, "0.2.0", State::unavailable },
        { "an older version with a later build", "0.2.14", "99", false, "0.2.0", State::unavailable },
        { "critical below the minimum at the same version", "0.2.15", "34", true, "0.3.0", State::unavailable },
        { "critical below the minimum and older", "0.2.10", "20", true, "0.3.0", State::unavailable },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json body = manifest();
        body["latestVersion"] = c.latestVersion;
        body["latestBuildNumber"] = c.latestBuild;
        body["platforms"]["macos"]["url"]
            = (origin() + test::updateReleasePathOf(c.latestVersion, c.latestBuild)).toStdString();
        body["critical"] = c.critical;
        body["minimumSupportedVersion"] = c.minimum;
        body["criticalReason"] = "Fixes a crash at start";
        const DesktopUpdateResult result = check(body);
        EXPECT_EQ(result.state, c.state);
        EXPECT_TRUE(result.manifest);
        const bool offered = c.state == State::available || c.state == State::critical;
        EXPECT_EQ(result.build.has_value(), offered);
        const std::optional<QString> message = c.state == State::critical
            ? std::optional<QString>("Fixes a crash at start")
            : c.state == State::unavailable
            ? std::optional<QString>("The update manifest offers no version newer than this one.")
            : std::nullopt;
        EXPECT_EQ(result.message, message);
        EXPECT_EQ(result.refusal,
            c.state == State::unavailable ? DesktopUpdateRefusal::notNewer : DesktopUpdateRefusal::none);
    }

    // A required update without a reason has no message.
    Json body = manifest();
    body["critical"] = true;
    body["minimumSupportedVersion"] = "0.2.16";
    const DesktopUpdateResult critical = check(body);
    EXPECT_EQ(critical.state, State::critical);
    EXPECT_EQ(critical.message, std::nullopt);
}

TEST_F(DesktopUpdateServiceTest, RefusesABuildAddressOfAnotherRelease)
{
    // The digest is the manifest's own, so it proves nothing about the version: an old installer on the
    // release origin under a new number must not be offered.
    struct Case {
        const char *name;
        const char *latestVersion;
        const char *latestBuild;
        const char *path;
    };
    const Case cases[] = {
        { "a new number over an old build", "9.9.9", "999", "/stable/v0.2.10/build-20/macos/universal/L.dmg" },
        { "the right version of another build", "0.2.16", "35", "/stable/v0.2.16/build-30/macos/universal/L.dmg" },
        { "another version of the right build", "0.2.16", "35", "/stable/v0.2.1/build-35/macos/universal/L.dmg" },
        { "a version the layout cannot carry", "0.2.16", "35a", "/stable/v0.2.16/build-35/macos/universal/L.dmg" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json body = manifest();
        body["latestVersion"] = c.latestVersion;
        body["latestBuildNumber"] = c.latestBuild;
        body["platforms"]["macos"]["url"] = (origin() + c.path).toStdString();
        const DesktopUpdateResult result = check(body);
        EXPECT_EQ(result.state, DesktopUpdateState::unavailable);
        EXPECT_EQ(result.refusal, DesktopUpdateRefusal::buildAddressMismatch);
        EXPECT_EQ(result.message, "The update manifest names a build of another version.");
        EXPECT_FALSE(result.build);
    }

    // Another platform's entry of another release spoils the manifest as well.
    Json body = manifest();
    body["platforms"]["windows"] = body["platforms"]["macos"];
    body["platforms"]["windows"]["url"] = (origin() + "/stable/v0.2.9/build-35/windows/x64/L.exe").toStdString();
    EXPECT_EQ(check(body).refusal, DesktopUpdateRefusal::buildAddressMismatch);
}

TEST_F(DesktopUpdateServiceTest, RefusesAManifestThatIsNotAsPublished)
{
    using Change = std::function<void(Json &)>;
    const auto build = [](Json &body) -> Json & { return body["platforms"]["macos"]; };
    const auto withUrl
        = [&](QString url) { return [url, build](Json &body) { build(body)["url"] = url.toStdString(); }; };
    struct Case {
        const char *name;
        Change change;
        const char *message;
    };
    const char *const shape = "Desktop update manifest shape is invalid.";
    const char *const platform = "Desktop update platform data is invalid.";
    const char *const offOrigin = "Desktop update build URL is not on the release origin.";
    const char *const version = "Desktop update version is invalid.";
    const Case cases[] = {
        { "schema 2", [](Json &b) { b["schemaVersion"] = 2; },
            "Desktop update manifest version or channel is unsupported." },
        { "channel beta", [](Json &b) { b["channel"] = "beta"; },
            "Desktop update manifest version or channel is unsupported." },
        { "schema as text", [](Json &b) { b["schemaVersion"] = "1"; }, shape },
        { "schema as a real", [](Json &b) { b["schemaVersion"] = 1.0; }, shape },
        { "no critical flag", [](Json &b) { b.erase("critical"); }, shape },
        { "critical as text", [](Json &b) { b["critical"] = "false"; }, shape },
        { "platforms as a list", [](Json &b) { b["platforms"] = Json::array(); }, shape },
        { "a version that is a number", [](Json &b) { b["latestVersion"] = 16; }, shape },
        { "release notes over http", [](Json &b) { b["releaseNotesUrl"] = "http://lagwarden.example/notes"; },
            "Desktop update release notes URL is invalid." },
        { "release notes that are no address", [](Json &b) { b["releaseNotesUrl"] = "notes"; },
            "Desktop update release notes URL is invalid." },
        { "a build that is not an object", [&](Json &b) { build(b) = "dmg"; }, platform },
        { "a url that is a number", [&](Json &b) { build(b)["url"] = 5; }, platform },
        { "no minimumOs", [&](Json &b) { build(b).erase("minimumOs"); }, platform },
        { "signed as text", [&](Json &b) { build(b)["signed"] = "yes"; }, platform },
        { "no url", [&](Json &b) { build(b).erase("url"); }, offOrigin },
        { "a query", withUrl(buildUrl() + "?mirror=1"), offOrigin },
        { "a fragment", withUrl(buildUrl() + "#top"), offOrigin },
        { "user information",
            withUrl(QStringLiteral("https://user@127.0.0.1:%1/stable/v0.2.16/build-35/macos/universal/L.dmg")
                        .arg(server.port())),
            offOrigin },
        { "another host",
            withUrl(QStringLiteral("https://localhost:%1/stable/v0.2.16/build-35/macos/universal/L.dmg")
                        .arg(server.port())),
            offOrigin },
        { "another port",
            withUrl(QStringLiteral("https://127.0.0.1:%1/stable/v0.2.16/build-35/macos/universal/L.dmg")
                        .arg(server.port() + 1)),
            offOrigin },
        { "plain http", withUrl(buildUrl().replace("https://", "http://")), offOrigin },
        { "a path outside the release layout", withUrl(origin() + "/beta/v0.2.16/build-35/macos/universal/L.dmg"),
            offOrigin },
        { "a build number that is no number", withUrl(origin() + "/stable/v0.2.16/build-x/macos/universal/L.dmg"),
            offOrigin },
        { "a file name of ..", withUrl(buildUrl("..")), offOrigin },
        { "a file name of encoded dots", withUrl(buildUrl("%2e%2e")), offOrigin },
        { "a file name of .", withUrl(buildUrl(".")), offOrigin },
        { "a short digest", [&](Json &b) { build(b)["sha256"] = "abc"; },
            "Desktop update build checksum is not a SHA-256 digest." },
        { "another platform's bad entry",
            [&](Json &b) {
                Json other = build(b);
                other["url"] = "https://elsewhere.example/stable/v0.2.16/build-35/windows/x64/L.exe";
                b["platforms"]["windows"] = other;
            },
            offOrigin },
        { "a critical reason that is a number", [](Json &b) { b["criticalReason"] = 5; },
            "Desktop update critical reason is invalid." },
        { "a version of two parts", [](Json &b) { b["latestVersion"] = "0.3"; }, version },
        { "a version with a part that is no number", [](Json &b) { b["latestVersion"] = "0.2.x"; }, version },
        { "a critical minimum of two parts",
            [](Json &b) {
                b["critical"] = true;
                b["minimumSupportedVersion"] = "1.0";
            },
            version },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Json body = manifest();
        c.change(body);
        const DesktopUpdateResult result = check(body);
        EXPECT_EQ(result.state, DesktopUpdateState::unavailable);
        EXPECT_EQ(result.message, QString::fromUtf8(c.message));
        EXPECT_FALSE(result.manifest);
        EXPECT_FALSE(result.build);
    }

    // A digest in capitals is kept in lower case.
    Json upper = manifest();
    upper["platforms"]["macos"]["sha256"] = digest.toUpper().toStdString();
    const DesktopUpdateResult result = check(upper);
    ASSERT_TRUE(result.build);
    EXPECT_EQ(result.build->sha256, digest);
}

TEST_F(DesktopUpdateServiceTest, OffersNothingWithoutASignedBuildForThisPlatform)
{
    const auto noSignedBuild = [&](const std::function<void(Json &)> &change) {
        Json body = manifest();
        change(body);
        const DesktopUpdateResult result = check(body);
        EXPECT_EQ(result.state, DesktopUpdateState::unavailable);
        EXPECT_EQ(result.message, "No signed update is published for this platform and architecture.");
        EXPECT_EQ(result.refusal, DesktopUpdateRefusal::noBuildForPlatform);
        EXPECT_TRUE(result.manifest) << "the manifest itself was read";
        EXPECT_FALSE(result.build);
    };
    noSignedBuild([](Json &b) { b["platforms"]["macos"]["signed"] = false; });
    noSignedBuild([](Json &b) {
        b["platforms"]["linux"] = b["platforms"]["macos"];
        b["platforms"].erase("macos");
    });
}

TEST_F(DesktopUpdateServiceTest, ReportsWhatTheServiceAnswered)
{
    struct Case {
        const char *name;
        test::HttpResponse response;
        const char *message;
        std::size_t requests = 1;
        DesktopUpdateRefusal refusal = DesktopUpdateRefusal::badAnswer;
    };
    test::HttpResponse redirect = test::HttpResponse::text(302, "moved");
    redirect.headers.append({ "Location", (origin() + "/elsewhere").toUtf8() });
    const char *const failed = "The update check failed.";
    const Case cases[] = {
        { "a redirect is not followed", redirect, "The update service returned HTTP 302." },
        { "an error status", test::HttpResponse::text(500, "down"), "The update service returned HTTP 500." },
        { "a list", test::HttpResponse::json(200, Json::array({ 1, 2 })), "Desktop update manifest is not an object." },
        { "not JSON", test::HttpResponse::text(200, "<html>"), "Desktop update manifest is not an object." },
        { "a body over the limit",
            test::HttpResponse::stream(DesktopUpdateService::maxManifestBytes + 1,
                test::fillerBody(DesktopUpdateService::maxManifestBytes + 1, 64 * 1024)),
            failed },
        { "a chunked body over the limit",
            test::HttpResponse::chunked(test::fillerBody(DesktopUpdateService::maxManifestBytes + 1, 64 * 1024)),
            failed },
        // Qt's HTTP client sends a GET once more when the connection closes before any answer.
        { "no answer", test::HttpResponse::closeWithoutAnswer(), failed, 2, DesktopUpdateRefusal::unreachable },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = server.requests().size();
        server.route("GET", manifestPath, [&](const test::HttpRequest &) { return c.response; });
        server.route(
            "GET", "/elsewhere", [](const test::HttpRequest &) { return test::HttpResponse::text(200, "{}"); });
        const DesktopUpdateResult result = test::waitFor(service()->check());
        EXPECT_EQ(result.state, DesktopUpdateState::unavailable);
        EXPECT_EQ(result.message, QString::fromUtf8(c.message));
        EXPECT_EQ(result.refusal, c.refusal);
        EXPECT_EQ(server.requests().size(), before + c.requests);
    }
}

TEST_F(DesktopUpdateServiceTest, GivesUpAtItsTimeLimit)
{
    server.route("GET", manifestPath, [](const test::HttpRequest &) { return test::HttpResponse::neverAnswer(); });
    const DesktopUpdateResult result = test::waitFor(service(std::nullopt, { "127.0.0.1" }, 200ms)->check());
    EXPECT_EQ(result.state, DesktopUpdateState::unavailable);
    EXPECT_EQ(result.message, "The update check failed.");
    EXPECT_EQ(result.refusal, DesktopUpdateRefusal::unreachable);
}

TEST_F(DesktopUpdateServiceTest, AsksOnlyATrustedHostOverHttpsAtTheExactPath)
{
    publish(manifest());
    struct Case {
        const char *name;
        QString base;
        QStringList hosts;
        bool asks;
    };
    const Case cases[] = {
        { "the base as configured", origin(), { "127.0.0.1" }, true },
        { "one trailing slash of the base is dropped", origin() + "/", { "127.0.0.1" }, true },
        { "hosts compare in any case", origin(), { "  127.0.0.1 ", "LOCALHOST" }, true },
        { "no base", QString(), { "127.0.0.1" }, false },
        { "no trusted host (an unconfigured build)", origin(), {}, false },
        { "a host that is not trusted", origin(), { "localhost" }, false },
        { "plain http", QStringLiteral("http://127.0.0.1:%1").arg(server.port()), { "127.0.0.1" }, false },
        { "a base with a path", origin() + "/v2", { "127.0.0.1" }, false },
        { "two trailing slashes", origin() + "//", { "127.0.0.1" }, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = server.requests().size();
        const DesktopUpdateResult result = test::waitFor(service(c.base, c.hosts)->check());
        EXPECT_EQ(server.requests().size(), before + (c.asks ? 1 : 0));
        if (c.asks) {
            EXPECT_EQ(result.state, DesktopUpdateState::available);
        } else {
            EXPECT_EQ(result.state, DesktopUpdateState::unavailable);
            EXPECT_EQ(result.message, "The update service URL is not trusted.");
            // A build without the address or its hosts is not set up; one whose address is refused is.
            EXPECT_EQ(result.refusal,
                c.base.isEmpty() || c.hosts.isEmpty() ? DesktopUpdateRefusal::notConfigured
                                                      : DesktopUpdateRefusal::untrustedAddress);
        }
    }
}

TEST(DesktopUpdateManifest, TrustsOnlyTheReleaseOriginWithItsDefaultPort)
{
    // Production-shaped settings: the release host names no port, so only 443 passes.
    const ReleaseOrigin origin = ReleaseOrigin::fromInstallerUrl("https://downloads.lagwarden.example/");
    EXPECT_EQ(origin, (ReleaseOrigin { "downloads.lagwarden.example", 443 }));
    const QString path = QStringLiteral("/stable/v0.2.16/build-35/macos/universal/Lagwarden-0.2.16.dmg");
    struct Case {
        QString url;
        bool trusted;
    };
    const Case cases[] = {
        { "https://downloads.lagwarden.example" + path, true },
        { "https://downloads.lagwarden.example:443" + path, true },
        { "https://DOWNLOADS.lagwarden.example" + path, true },
        { "https://downloads.lagwarden.example:8443" + path, false },
        { "https://downloads.lagwarden.example:80" + path, false },
        { "http://downloads.lagwarden.example" + path, false },
        { "https://lagwarden.example" + path, false },
        { "https://downloads.lagwarden.example.evil.example" + path, false },
        { "https://downloads.lagwarden.example/stable/v0.2.16+meta-1/build-35/macos/arm64_v8/Lagwarden.pkg", true },
        { "https://downloads.lagwarden.example/stable/0.2.16/build-35/macos/universal/L.dmg", false },
        { "https://downloads.lagwarden.example/stable/v0.2.16/build-35/macOS/universal/L.dmg", false },
        { "https://downloads.lagwarden.example/stable/v0.2.16/build-35/macos/universal/sub/L.dmg", false },
        { "https://downloads.lagwarden.example/stable/v0.2.16/build-35/macos/universal/L%20x.dmg", false },
        { "https://downloads.lagwarden.example/stable/v0.2.16/build-35/macos/universal/..", false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        EXPECT_EQ(DesktopUpdateManifest::isTrustedBuildUrl(QUrl(c.url), origin), c.trusted);
    }

    // No release host, or one that is not https: nothing is trusted.
    for (const QString &setting : { QString(), QStringLiteral("http://downloads.lagwarden.example"),
             QStringLiteral("downloads.lagwarden.example") }) {
        SCOPED_TRACE(setting.toStdString());
        const ReleaseOrigin none = ReleaseOrigin::fromInstallerUrl(setting);
        EXPECT_FALSE(none.isSet());
        EXPECT_FALSE(
            DesktopUpdateManifest::isTrustedBuildUrl(QUrl("https://downloads.lagwarden.example" + path), none));
    }
}

TEST(DesktopUpdateService, MatchesArchitecturesByFamilyUnlessOneIsUniversal)
{
    struct Case {
        const char *build;
        const char *app;
        bool matches;
    };
    const Case cases[] = {
        { "universal", "arm64", true },
        { "Universal2", "x64", true },
        { "arm64", "universal", true },
        { "x86_64", "universal", true },
        { "aarch64", "arm64", true },
        { "ARM64", "arm64e", true },
        { "amd64", "x64", true },
        { "x86_64", "x64", true },
        { "arm64", "x64", false },
        { "x86_64", "aarch64", false },
        { " ppc ", "ppc", true },
        { "ppc", "riscv", false },
        { "", "", true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.build << "\" on \"" << c.app << '"');
        EXPECT_EQ(DesktopUpdateService::architecturesMatch(c.build, c.app), c.matches);
    }
    // This app is universal: every build's architecture runs.
    const DesktopUpdateService service(std::make_shared<QNetworkAccessManager>(), {}, {}, {});
    for (const char *architecture : { "arm64", "x64", "riscv", "" })
        EXPECT_TRUE(service.architectureMatches(architecture)) << architecture;
}

TEST(DesktopUpdateVersions, CompareAsNumbersPartByPart)
{
    EXPECT_LT(compareDesktopVersions("0.2.15", "0.2.16"), 0);
    EXPECT_GT(compareDesktopVersions("0.10.0", "0.9.99"), 0);
    EXPECT_EQ(compareDesktopVersions("0.02.15", "0.2.15"), 0);
    EXPECT_GT(compareDesktopVersions("1.0.100000000000000000000", "1.0.99999999999999999999"), 0);
    for (const char *bad : { "0.2", "0.2.15.1", "0.2.x", "0..15", "v0.2.15", "0.2.-1", "" }) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(compareDesktopVersions(bad, "0.2.15"), DesktopUpdateFormatError);
    }
    EXPECT_LT(compareBuildNumbers("033", "34"), 0);
    EXPECT_EQ(compareBuildNumbers("034", "34"), 0);
    EXPECT_GT(compareBuildNumbers("34a", "34"), 0);
    EXPECT_LT(compareBuildNumbers("100a", "9"), 0); // texts: "1" before "9"
}

} // namespace
} // namespace lagwarden
