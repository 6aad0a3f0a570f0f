#include "services/account/account_deletion_service.h"
#include "services/account/desktop_account_service.h"
#include "services/account/http_profile_settings_service.h"

#include <limits>

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include "support/identity_fakes.h"
#include "support/service_stand_in.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::HttpRequest;
using test::HttpResponse;
using test::ServiceStandIn;

const RequestHeaders machine { { "x-lagwarden-machine", QByteArray(64, 'a') } };

// The three account clients against the service stand-in, with a fixed identity and a browser that
// records what it was asked to open.
struct AccountHarness {
    ServiceStandIn stand;
    std::shared_ptr<test::FixedIdentityStore> identities = std::make_shared<test::FixedIdentityStore>();
    std::shared_ptr<QNetworkAccessManager> network = std::make_shared<QNetworkAccessManager>();
    QList<QUrl> opened;
    bool browserWorks = true;
    DesktopAccountTimings timings { .linkPollInterval = 30ms, .linkPollReads = 5 };

    std::unique_ptr<DesktopAccountService> account(QString appKey = ServiceStandIn::appKey())
    {
        return std::make_unique<DesktopAccountService>(
            network, stand.baseUrl(), identities, appKey,
            [this](const QUrl &url) {
                opened.append(url);
                return browserWorks;
            },
            [] { return machine; }, timings);
    }
    size_t statusReads() const { return stand.requestsTo(ServiceStandIn::accountStatusPath).size(); }
};

void expectIdentityAndKey(const HttpRequest &request)
{
    const DesktopBillingIdentity identity = test::FixedIdentityStore::standardIdentity();
    EXPECT_EQ(request.header("authorization"), "Bearer " + identity.token.toUtf8());
    EXPECT_EQ(request.header("x-lagwarden-installation-id"), identity.installationId.toUtf8());
    EXPECT_EQ(request.header("x-lagwarden-app-key"), ServiceStandIn::appKey().toUtf8());
    EXPECT_EQ(request.header("content-type"), "application/json");
}

TEST(DesktopAccountService, SendsIdentityMachineAndKeyAndReadsTheStatus)
{
    AccountHarness h;
    h.stand.completeSignIn();
    h.stand.setWorkspaces(Json::parse(R"([
        {"id": "ws-1", "kind": "team", "name": "Ops", "role": "owner", "seatsUsed": 3, "seatLimit": 10,
         "isActiveInstallation": true, "sharedResults": 4, "latestResultAt": "2026-05-01T10:00:00Z",
         "recentResults": [
            {"id": "r1", "createdAt": "2026-05-01T10:00:00Z", "downloadMbps": 95.5, "latencyMs": 12.0,
             "bufferbloatGrade": "A"},
            {"id": "r2", "createdAt": "yesterday", "downloadMbps": 10},
            {"id": "r3", "createdAt": "2026-05-01T10:00:00Z", "downloadMbps": 10, "uploadMbps": "fast"}]},
        {"kind": "team", "name": "No id"},
        {"id": "ws-3"},
        {"id": "ws-4", "latestResultAt": 17},
        "not an object"])"));
    auto account = h.account();
    test::waitFor(account->initialize());

    const auto requests = h.stand.requestsTo(ServiceStandIn::accountStatusPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    expectIdentityAndKey(requests[0]);
    EXPECT_EQ(requests[0].header("x-lagwarden-machine"), QByteArray(64, 'a'));

    EXPECT_TRUE(account->isAccountLinked());
    EXPECT_EQ(account->accountEmail(), QStringLiteral("ada@example.test"));
    ASSERT_EQ(account->workspaces().size(), 2);
    const AccountWorkspace &ops = account->workspaces()[0];
    EXPECT_EQ(ops.name, QStringLiteral("Ops"));
    EXPECT_EQ(ops.seatLimit, 10);
    EXPECT_TRUE(ops.isActiveInstallation);
    ASSERT_EQ(ops.recentResults.size(), 1);
    EXPECT_EQ(ops.recentResults[0].bufferbloatGrade, QStringLiteral("A"));
    // A workspace with only its id takes every default.
    AccountWorkspace bare;
    bare.id = QStringLiteral("ws-3");
    EXPECT_EQ(account->workspaces()[1], bare);
    EXPECT_EQ(bare.name, QStringLiteral("Workspace"));
    EXPECT_EQ(bare.seatLimit, 1);
}

TEST(DesktopAccountService, AStatusWithoutAListOfWorkspacesHasNone)
{
    AccountHarness h;
    h.stand.answer("GET", ServiceStandIn::accountStatusPath, [](const HttpRequest &) {
        return HttpResponse::json(200, Json::parse(R"({"isAccountLinked": "yes", "workspaces": {"id": "x"}})"));
    });
    auto account = h.account();
    test::waitFor(account->initialize());
    EXPECT_FALSE(account->isAccountLinked()); // only the literal true links
    EXPECT_TRUE(account->workspaces().isEmpty());
    EXPECT_FALSE(account->hasError());
}

TEST(DesktopAccountService, LinkingWhileLinkedOrBusySendsNoStart)
{
    AccountHarness h;
    h.stand.completeSignIn();
    auto linked = h.account();
    test::waitFor(linked->initialize());
    EXPECT_TRUE(test::waitFor(linked->linkAccount()));
    EXPECT_TRUE(h.stand.requestsTo(ServiceStandIn::linkStartPath).empty());

    AccountHarness slow;
    slow.stand.answer("POST", ServiceStandIn::linkStartPath, [](const HttpRequest &) {
        HttpResponse response = HttpResponse::json(200, Json { { "url", ServiceStandIn::signInPage.toStdString() } });
        response.delayBeforeHead = 300ms;
        return response;
    });
    auto account = slow.account();
    test::waitFor(account->initialize());
    bool first = false;
    bool done = false;
    detach([](DesktopAccountService *service, bool *answer, bool *finished) -> QCoro::Task<void> {
        *answer = co_await service->linkAccount();
        *finished = true;
    }(account.get(), &first, &done));
    ASSERT_TRUE(account->isBusy());
    EXPECT_FALSE(test::waitFor(account->linkAccount()));
    ASSERT_TRUE(test::spinUntil([&] { return done; }));
    EXPECT_TRUE(first);
    EXPECT_EQ(slow.stand.requestsTo(ServiceStandIn::linkStartPath).size(), 1u);
    EXPECT_EQ(slow.opened, QList<QUrl> { QUrl(ServiceStandIn::signInPage) });
    // The link poll the first request started ends once the sign-in completes, before the test does.
    slow.stand.completeSignIn();
    EXPECT_TRUE(test::spinUntil([&] { return account->isAccountLinked(); }));
}

TEST(DesktopAccountService, AFailedStartRecordsItsText)
{
    struct Case {
        const char *name;
        HttpResponse start;
        bool browserWorks;
        QString error;
    };
    const Case cases[] = {
        { "http address", HttpResponse::json(200, Json { { "url", "http://account.lagwarden.test/link" } }), true,
            DesktopAccountService::invalidLinkUrl },
        { "no address", HttpResponse::json(200, Json::object()), true, DesktopAccountService::invalidLinkUrl },
        { "refused with a text", HttpResponse::json(403, Json { { "error", "Linking is paused for this device." } }),
            true, QStringLiteral("Linking is paused for this device.") },
        { "refused without a text", HttpResponse::json(500, Json::object()), true,
            DesktopAccountService::linkNotStarted },
        { "not JSON", HttpResponse::text(200, "<html>"), true, DesktopAccountService::invalidResponse },
        { "no connection", HttpResponse::closeWithoutAnswer(), true, DesktopAccountService::linkNotStarted },
        { "browser fails", HttpResponse::json(200, Json { { "url", ServiceStandIn::signInPage.toStdString() } }), false,
            DesktopAccountService::browserFailed },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AccountHarness h;
        h.browserWorks = c.browserWorks;
        const HttpResponse start = c.start;
        h.stand.answer("POST", ServiceStandIn::linkStartPath, [start](const HttpRequest &) { return start; });
        auto account = h.account();
        test::waitFor(account->initialize());
        EXPECT_FALSE(test::waitFor(account->linkAccount()));
        EXPECT_EQ(account->errorMessage(), c.error);
        EXPECT_FALSE(account->isBusy());
        EXPECT_FALSE(account->isAccountLinked());
        EXPECT_EQ(h.statusReads(), 1u); // no poll started
    }
}

TEST(DesktopAccountService, ABuildWithoutAKeyCannotSignIn)
{
    AccountHarness h;
    auto account = h.account(QString());
    EXPECT_FALSE(test::waitFor(account->linkAccount()));
    EXPECT_EQ(account->errorMessage(), DesktopAccountService::missingConfiguration);
    EXPECT_TRUE(h.stand.requestsTo(ServiceStandIn::linkStartPath).empty());
}

TEST(DesktopAccountService, ThePollStopsWhenLinkedAfterItsReadsOrForANewerPoll)
{
    {
        SCOPED_TRACE("never linked");
        AccountHarness h;
        auto account = h.account(); // the first link loads the identity and reads the status once
        EXPECT_TRUE(test::waitFor(account->linkAccount()));
        EXPECT_EQ(
            h.stand.requestsTo(ServiceStandIn::linkStartPath)[0].header("x-lagwarden-machine"), QByteArray(64, 'a'));
        ASSERT_TRUE(test::spinUntil([&] { return h.statusReads() == 6; }));
        test::spinUntil([] { return false; }, 200ms);
        EXPECT_EQ(h.statusReads(), 6u);
        EXPECT_FALSE(account->isAccountLinked());
    }
    {
        SCOPED_TRACE("signed in meanwhile");
        AccountHarness h;
        auto account = h.account();
        test::waitFor(account->initialize());
        EXPECT_TRUE(test::waitFor(account->linkAccount()));
        h.stand.completeSignIn(QStringLiteral("grace@example.test"));
        ASSERT_TRUE(test::spinUntil([&] { return account->isAccountLinked(); }));
        const size_t reads = h.statusReads();
        test::spinUntil([] { return false; }, 200ms);
        EXPECT_EQ(h.statusReads(), reads);
        EXPECT_EQ(account->accountEmail(), QStringLiteral("grace@example.test"));
    }
    {
        SCOPED_TRACE("a second link");
        AccountHarness h;
        h.timings.linkPollInterval = 250ms;
        h.timings.linkPollReads = 2;
        auto account = h.account();
        test::waitFor(account->initialize());
        EXPECT_TRUE(test::waitFor(account->linkAccount()));
        EXPECT_TRUE(test::waitFor(account->linkAccount()));
        test::spinUntil([] { return false; }, 1500ms);
        // The first poll stopped at its first step; only the second one read, twice.
        EXPECT_EQ(h.statusReads(), 3u);
    }
}

TEST(DesktopAccountService, WorkspaceOperationsReadTheStatusAfterwards)
{
    AccountHarness h;
    h.stand.completeSignIn();
    auto account = h.account();
    EXPECT_FALSE(test::waitFor(account->createWorkspace(QStringLiteral("Ops")))); // no identity yet
    EXPECT_TRUE(h.stand.requestsTo(ServiceStandIn::workspacesPath).empty());

    test::waitFor(account->initialize());
    EXPECT_TRUE(test::waitFor(account->createWorkspace(QStringLiteral("Ops"))));
    ASSERT_EQ(account->workspaces().size(), 1);
    EXPECT_EQ(account->workspaces()[0].name, QStringLiteral("Ops"));
    EXPECT_EQ(h.stand.bodiesTo(ServiceStandIn::workspacesPath)[0], Json::parse(R"({"kind":"team","name":"Ops"})"));

    EXPECT_TRUE(test::waitFor(account->selectWorkspace(QStringLiteral("ws-1"))));
    EXPECT_TRUE(account->workspaces()[0].isActiveInstallation);
    EXPECT_FALSE(test::waitFor(account->selectWorkspace(QStringLiteral("ws-9"))));
    EXPECT_EQ(account->errorMessage(), QStringLiteral("No such workspace."));
    EXPECT_EQ(account->workspaces().size(), 1); // a failure leaves the account as it was

    h.stand.answer("POST", ServiceStandIn::workspacesPath,
        [](const HttpRequest &) { return HttpResponse::json(409, Json::object()); });
    EXPECT_FALSE(test::waitFor(account->createWorkspace(QStringLiteral("Ops"))));
    EXPECT_EQ(account->errorMessage(), QStringLiteral("Workspace could not be created."));
    test::waitFor(account->refresh());
    EXPECT_FALSE(account->hasError()); // the next good status read clears it
}

TEST(DesktopAccountService, AStatusReadLeavesARunningRequestBusy)
{
    AccountHarness h;
    h.stand.completeSignIn();
    h.stand.answer("POST", ServiceStandIn::workspacesPath, [](const HttpRequest &) {
        HttpResponse response = HttpResponse::json(201, Json::object());
        response.delayBeforeHead = 400ms;
        return response;
    });
    auto account = h.account();
    test::waitFor(account->initialize());
    bool created = false;
    bool done = false;
    detach([](DesktopAccountService *service, bool *answer, bool *finished) -> QCoro::Task<void> {
        *answer = co_await service->createWorkspace(QStringLiteral("Ops"));
        *finished = true;
    }(account.get(), &created, &done));
    ASSERT_TRUE(account->isBusy());
    test::waitFor(account->refresh()); // as the link poll reads while the request runs
    EXPECT_TRUE(account->isBusy());
    EXPECT_FALSE(test::waitFor(account->selectWorkspace(QStringLiteral("ws-1"))));
    ASSERT_TRUE(test::spinUntil([&] { return done; }));
    EXPECT_TRUE(created);
    EXPECT_FALSE(account->isBusy());
    EXPECT_EQ(h.stand.requestsTo(ServiceStandIn::workspacesPath).size(), 1u);
}

TEST(DesktopAccountService, AWorkspaceIdIsOnePathSegment)
{
    struct Case {
        const char *id;
        const char *path;
    };
    const Case cases[] = {
        { "a/b?c", "/api/workspaces/a%2Fb%3Fc/invitations" },
        { "../x?y", "/api/workspaces/..%2Fx%3Fy/invitations" },
        { "ws 1#", "/api/workspaces/ws%201%23/invitations" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        AccountHarness h;
        const QString path = QString::fromLatin1(c.path);
        h.stand.answer("POST", path, [](const HttpRequest &) { return HttpResponse::json(201, Json::object()); });
        auto account = h.account();
        test::waitFor(account->initialize());
        EXPECT_TRUE(test::waitFor(account->inviteWorkspaceMember(QString::fromUtf8(c.id), QStringLiteral("b@x.test"))));
        const auto requests = h.stand.requestsTo(path);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_TRUE(requests[0].query.isEmpty());
        EXPECT_EQ(json::parse(requests[0].body), Json::parse(R"({"email":"b@x.test","role":"member"})"));
    }
    AccountHarness h;
    h.stand.answer("POST", QStringLiteral("/api/workspaces/ws-1/invitations"),
        [](const HttpRequest &) { return HttpResponse::json(500, Json::object()); });
    auto account = h.account();
    test::waitFor(account->initialize());
    EXPECT_FALSE(test::waitFor(account->inviteWorkspaceMember(QStringLiteral("ws-1"), QStringLiteral("b@x.test"))));
    EXPECT_EQ(account->errorMessage(), QStringLiteral("Invitation could not be sent."));
}

TEST(DesktopAccountService, AnAnswerPastOneMebibyteIsRefused)
{
    AccountHarness h;
    h.stand.answer("GET", ServiceStandIn::accountStatusPath,
        [](const HttpRequest &) { return HttpResponse::stream(3 << 20, test::fillerBody(3 << 20, 64 << 10)); });
    auto account = h.account();
    EXPECT_ANY_THROW(test::waitFor(account->initialize()));
    EXPECT_FALSE(account->isAccountLinked());
}

TEST(HttpProfileSettingsService, ReadsAndSavesTheAccountsPreferences)
{
    AccountHarness h;
    HttpProfileSettingsService settings(
        h.network, h.stand.baseUrl() + QLatin1Char('/'), h.identities, ServiceStandIn::appKey());
    EXPECT_EQ(settings.baseUrl(), h.stand.baseUrl());
    const std::optional<ProfileSettingsResult> none = test::waitFor(settings.load());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->settings, AppPreferences {});
    EXPECT_FALSE(none->exists);
    const auto reads = h.stand.requestsTo(HttpProfileSettingsService::settingsPath);
    ASSERT_EQ(reads.size(), 1u);
    expectIdentityAndKey(reads[0]);
    EXPECT_TRUE(reads[0].header("x-lagwarden-machine").isNull());

    AppPreferences mine;
    mine.compactLayout = true;
    const std::optional<ProfileSettingsResult> saved = test::waitFor(settings.save(mine));
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->exists);
    EXPECT_TRUE(saved->settings.compactLayout);
    EXPECT_EQ(saved->updatedAt, parseIsoInstant(QStringLiteral("2026-05-01T12:00:00.000Z")));
    EXPECT_EQ(h.stand.requestsTo(HttpProfileSettingsService::settingsPath)[1].method, "PUT");
    EXPECT_EQ(h.stand.bodiesTo(HttpProfileSettingsService::settingsPath)[1], profileSettingsBody(mine));

    for (const HttpResponse &answer : { HttpResponse::json(404, Json::object()),
             HttpResponse::json(200, Json { { "settings", "none" } }), HttpResponse::text(200, "{") }) {
        h.stand.answer(
            "GET", HttpProfileSettingsService::settingsPath, [answer](const HttpRequest &) { return answer; });
        EXPECT_FALSE(test::waitFor(settings.load()));
    }

    HttpProfileSettingsService unconfigured(h.network, QString(), h.identities, ServiceStandIn::appKey());
    EXPECT_FALSE(test::waitFor(unconfigured.load()));
    EXPECT_EQ(h.identities->loads, 5); // one per request, none for the unconfigured client
}

TEST(AccountDeletionService, ReadsTheReceiptAndKeepsTheRowsThatAreNumbers)
{
    AccountHarness h;
    // The trailing "/" of the base goes, as for every other client.
    AccountDeletionService deletion(
        h.network, h.stand.baseUrl() + QLatin1Char('/'), h.identities, ServiceStandIn::appKey());
    h.stand.answer("POST", AccountDeletionService::deletePath, [](const HttpRequest &) {
        // Counts outside the whole numbers are dropped like those that are no number.
        return HttpResponse::json(200, Json::parse(R"({"receipt": {"rows": {"results": 1, "devices": 0,
            "notes": "three", "sessions": 2.9, "largest": 9223372036854775807, "wrapped": 18446744073709551615,
            "huge": 1e300, "tiny": -1e300}}})"));
    });
    const AccountDeletionResult result = test::waitFor(deletion.deleteAccount());
    ASSERT_TRUE(std::holds_alternative<AccountDeleted>(result));
    const AccountDeleted &deleted = std::get<AccountDeleted>(result);
    using Rows = std::vector<std::pair<QString, qint64>>;
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    EXPECT_EQ(deleted.rows, (Rows { { "results", 1 }, { "devices", 0 }, { "sessions", 2 }, { "largest", largest } }));
    EXPECT_EQ(deleted.removed(), (Rows { { "results", 1 }, { "sessions", 2 }, { "largest", largest } }));
    EXPECT_EQ(deleted.notice, QString());
    const auto requests = h.stand.requestsTo(AccountDeletionService::deletePath);
    ASSERT_EQ(requests.size(), 1u);
    expectIdentityAndKey(requests[0]);
    EXPECT_EQ(json::parse(requests[0].body), Json::parse(R"({"confirm":"DELETE"})"));
}

TEST(AccountDeletionService, ARefusalOrSilenceLeavesTheAccount)
{
    struct Case {
        const char *name;
        HttpResponse answer;
        QString error;
    };
    const Case cases[] = {
        { "refused, not JSON", HttpResponse::text(500, "oops"), AccountDeletionService::refused },
        { "refused with a text", HttpResponse::json(409, Json { { "error", "Leave your team first." } }),
            QStringLiteral("Leave your team first.") },
        { "no answer", HttpResponse::closeWithoutAnswer(), AccountDeletionService::unreachable },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        AccountHarness h;
        const HttpResponse answer = c.answer;
        h.stand.answer("POST", AccountDeletionService::deletePath, [answer](const HttpRequest &) { return answer; });
        AccountDeletionService deletion(h.network, h.stand.baseUrl(), h.identities, ServiceStandIn::appKey());
        EXPECT_EQ(test::waitFor(deletion.deleteAccount()), AccountDeletionResult(AccountDeletionFailed { c.error }));
    }
    AccountHarness h;
    h.identities->fail = true;
    AccountDeletionService deletion(h.network, h.stand.baseUrl(), h.identities, ServiceStandIn::appKey());
    EXPECT_EQ(test::waitFor(deletion.deleteAccount()),
        AccountDeletionResult(AccountDeletionFailed { AccountDeletionService::unreachable }));
    EXPECT_TRUE(h.stand.requestsTo(AccountDeletionService::deletePath).empty());
}

} // namespace
} // namespace lagwarden
