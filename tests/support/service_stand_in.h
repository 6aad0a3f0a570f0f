#pragma once

#include <memory>
#include <vector>

#include <QString>
#include <QStringList>

#include "core/json.h"
#include "support/http_test_server.h"

namespace lagwarden::test {

// A stand-in of the maker's service on 127.0.0.1: the HTTP test server with the "/api/..." endpoints the
// clients call, each answering as the service does when all is well. A test changes one endpoint's answer
// with answer(), reads what arrived through requestsTo() and bodiesTo(). Clients get baseUrl() as their
// service address and appKey() as the build's key.
class ServiceStandIn {
public:
    static inline const QString telemetryIngestPath = QStringLiteral("/api/telemetry/ingest");
    static inline const QString submitResultPath = QStringLiteral("/api/submit-result");
    static inline const QString storageExplanationPath = QStringLiteral("/api/storage-explanation");
    static inline const QString osSettingsPath = QStringLiteral("/api/os-settings");
    // The assistant: its analysis (a short answer with one host fix), its chat (a plain-text answer) and
    // the outcome of its advice (stored, no content).
    static inline const QString copilotPath = QStringLiteral("/api/diagnostic-copilot");
    static inline const QString chatPath = QStringLiteral("/api/diagnostic-chat");
    static inline const QString aiFeedbackPath = QStringLiteral("/api/ai/feedback");
    static inline const QString accountStatusPath = QStringLiteral("/api/billing/link/status");
    static inline const QString linkStartPath = QStringLiteral("/api/billing/link/start");
    static inline const QString workspacesPath = QStringLiteral("/api/workspaces");
    static inline const QString accountSettingsPath = QStringLiteral("/api/account/settings");
    static inline const QString accountDeletePath = QStringLiteral("/api/account/delete");
    static inline const QString commandsPath = QStringLiteral("/api/desktop/commands");
    static inline const QString incidentPath = QStringLiteral("/api/desktop/incident");
    static inline const QString pathRunPath = QStringLiteral("/api/desktop/path-run");
    // Where the link start sends the browser.
    static inline const QString signInPage = QStringLiteral("https://account.lagwarden.test/link?code=abc123");

    ServiceStandIn();

    QString baseUrl() const { return _server.baseUrl(); }
    HttpTestServer &server() { return _server; }
    // A valid app key (64 lower-case hexadecimal digits) for the clients under test.
    static QString appKey();

    // Replaces the answer of one endpoint.
    void answer(const QByteArray &method, const QString &path, HttpTestServer::Handler handler);
    // The requests that reached `path`, in arrival order, with headers in wire order and their bodies.
    std::vector<HttpRequest> requestsTo(const QString &path) const;
    // The bodies that have arrived whole, as JSON (a body that is not JSON gives a discarded value, which no
    // expectation matches).
    std::vector<Json> bodiesTo(const QString &path) const;

    // The account the status read describes: not linked until completeSignIn(), as after a sign-in the
    // user finished in the browser. Created workspaces join the list.
    void completeSignIn(const QString &email = QStringLiteral("ada@example.test"));
    bool accountLinked() const { return _account->linked; }
    // The workspaces the status read lists (objects as the service sends them).
    void setWorkspaces(Json workspaces) { _account->workspaces = std::move(workspaces); }
    // The account's stored preferences: none at first (a read answers "exists" false); a save keeps them.
    void setStoredSettings(Json settings) { _account->settings = std::move(settings); }
    const Json &storedSettings() const { return _account->settings; }
    // The command status reports that arrived, in order, each as "id status resultRef error" (null as "-").
    QStringList commandReports() const;
    // Commands the next queue reads give (until cleared).
    void setQueuedCommands(Json commands) { _account->commands = std::move(commands); }

private:
    void _routeAccount();

    struct AccountState {
        bool linked = false;
        QString email;
        Json workspaces = Json::array();
        Json settings; // null: nothing stored
        Json commands = Json::array();
    };

    HttpTestServer _server;
    std::shared_ptr<AccountState> _account = std::make_shared<AccountState>();
};

} // namespace lagwarden::test
