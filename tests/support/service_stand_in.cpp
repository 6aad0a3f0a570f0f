#include "support/service_stand_in.h"

#include <memory>

namespace lagwarden::test {

ServiceStandIn::ServiceStandIn()
{
    // The ingest endpoint takes the report and says nothing; the sink never reads the answer.
    _server.route("POST", telemetryIngestPath, [](const HttpRequest &) { return HttpResponse::text(202, {}); });
    // Each submitted result gets the next id: "result-1", "result-2", ... The server may copy a handler
    // before it runs it, so the count lives outside.
    _server.route("POST", submitResultPath, [submitted = std::make_shared<int>(0)](const HttpRequest &) {
        return HttpResponse::json(200, Json { { "id", "result-" + std::to_string(++*submitted) } });
    });
    // The OS-settings rows: the four profiles and two recommendations of other platforms' settings.
    _server.route("GET", osSettingsPath, [](const HttpRequest &) {
        return HttpResponse::json(200, Json::parse(R"({
            "profiles": [{"id": "gaming", "label": "Gaming", "description": "", "settingIds": ["win-nagle"]},
                         {"id": "streaming", "label": "Streaming", "description": "", "settingIds": []},
                         {"id": "default", "label": "Default", "description": "", "settingIds": []},
                         {"id": "custom", "label": "Custom", "description": "", "settingIds": []}],
            "recommendations": [
                {"id": "win-nagle", "setting": "Nagle's algorithm", "path": "HKLM\\Tcpip", "recommendedState": "disable",
                 "currentState": "unknown", "why": "Sends small packets at once.", "guideHref": null, "supported": true},
                {"id": "win-rss", "setting": "Receive-side scaling", "path": "netsh", "recommendedState": "enable"}]})"));
    });
    // An explanation of the described finding, under the key its description makes, valid until 2099.
    _server.route("POST", storageExplanationPath, [](const HttpRequest &request) {
        const Json body = json::parse(request.body).value_or(Json());
        const Json finding = body.is_object() ? body.value("finding", Json::object()) : Json::object();
        if (!finding.is_object() || !finding.contains("kind"))
            return HttpResponse::json(400, Json { { "error", "A finding descriptor is required." } });
        const auto text = [&](const char *key) { return finding.value(key, std::string("unknown")); };
        const std::string key = "v1:" + text("kind") + ":" + (finding.value("partial", false) ? "true" : "false") + ":"
            + text("age") + ":" + text("state") + ":" + text("availability") + ":en";
        Json answer;
        answer["key"] = key;
        answer["risk"] = "reviewFirst";
        answer["confidence"] = "medium";
        answer["explanation"] = "This folder holds data an app can download again.";
        answer["expiresAt"] = "2099-01-01T00:00:00.000Z";
        answer["reviewed"] = true;
        answer["fromCache"] = false;
        return HttpResponse::json(200, answer);
    });
    _server.route("POST", copilotPath, [](const HttpRequest &request) {
        const Json body = json::parse(request.body).value_or(Json());
        if (!body.is_object() || !body.contains("report"))
            return HttpResponse::json(400, Json { { "error", "A report is required." }, { "code", "bad_request" } });
        return HttpResponse::json(200,
            Json { { "summary", "Latency rises under upload load." }, { "confidence", "medium" },
                { "likelyCauses", Json::array({ "The router queues uploads." }) },
                { "nextActions", Json::array({ "Limit the upload rate on the router." }) },
                { "hostFixes",
                    Json::array({ Json { { "operationId", "macos-flush-dns" },
                        { "rationale", "Stale resolver answers slow the first lookups." } } }) } });
    });
    _server.route("POST", chatPath,
        [](const HttpRequest &) { return HttpResponse::text(200, "Your upload fills the router's queue."); });
    _server.route("POST", aiFeedbackPath, [](const HttpRequest &) { return HttpResponse::json(200, Json::object()); });
    _routeAccount();
}

void ServiceStandIn::_routeAccount()
{
    const std::shared_ptr<AccountState> account = _account;
    _server.route("GET", accountStatusPath, [account](const HttpRequest &) {
        Json answer;
        answer["isAccountLinked"] = account->linked;
        answer["accountEmail"] = account->linked ? json::string(account->email) : Json(nullptr);
        answer["workspaces"] = account->linked ? account->workspaces : Json::array();
        return HttpResponse::json(200, answer);
    });
    _server.route("POST", linkStartPath, [](const HttpRequest &) {
        return HttpResponse::json(200, Json { { "url", signInPage.toStdString() } });
    });
    _server.route("POST", workspacesPath, [account](const HttpRequest &request) {
        const Json body = json::parse(request.body).value_or(Json());
        if (!body.is_object() || !body.value("name", Json()).is_string())
            return HttpResponse::json(400, Json { { "error", "A workspace name is required." } });
        const std::string id = "ws-" + std::to_string(account->workspaces.size() + 1);
        account->workspaces.push_back(
            Json { { "id", id }, { "kind", "team" }, { "name", body["name"] }, { "role", "owner" }, { "seatsUsed", 1 },
                { "seatLimit", 5 }, { "isActiveInstallation", false }, { "sharedResults", 0 } });
        return HttpResponse::json(201, Json { { "id", id } });
    });
    _server.route("PATCH", workspacesPath, [account](const HttpRequest &request) {
        const Json body = json::parse(request.body).value_or(Json());
        const Json id = body.is_object() ? body.value("workspaceId", Json()) : Json();
        bool found = false;
        for (Json &workspace : account->workspaces) {
            const bool active = workspace.value("id", Json()) == id;
            workspace["isActiveInstallation"] = active;
            found = found || active;
        }
        if (!found)
            return HttpResponse::json(404, Json { { "error", "No such workspace." } });
        return HttpResponse::json(200, Json { { "ok", true } });
    });
    const auto settingsAnswer = [account] {
        const bool exists = !account->settings.is_null();
        return HttpResponse::json(200,
            Json { { "settings", exists ? account->settings : Json::object() }, { "exists", exists },
                { "updatedAt", "2026-05-01T12:00:00.000Z" } });
    };
    _server.route("GET", accountSettingsPath, [settingsAnswer](const HttpRequest &) { return settingsAnswer(); });
    _server.route("PUT", accountSettingsPath, [account, settingsAnswer](const HttpRequest &request) {
        const Json body = json::parse(request.body).value_or(Json());
        if (!body.is_object() || !body.value("settings", Json()).is_object())
            return HttpResponse::json(400, Json { { "error", "Settings are required." } });
        account->settings = body["settings"];
        return settingsAnswer();
    });
    _server.route("POST", accountDeletePath, [account](const HttpRequest &) {
        account->linked = false;
        account->workspaces = Json::array();
        account->settings = Json();
        return HttpResponse::json(200,
            Json { { "receipt",
                Json { { "rows", Json { { "results", 12 }, { "workspaces", 1 }, { "invitations", 0 } } },
                    { "notice", "Backups are erased within 30 days." } } } });
    });
    _server.route("GET", commandsPath, [account](const HttpRequest &) {
        return HttpResponse::json(200, Json { { "commands", account->commands } });
    });
    _server.route("POST", commandsPath, [](const HttpRequest &) { return HttpResponse::json(200, Json::object()); });
    _server.route("POST", incidentPath, [](const HttpRequest &) { return HttpResponse::json(200, Json::object()); });
    _server.route("POST", pathRunPath, [](const HttpRequest &) { return HttpResponse::json(200, Json::object()); });
}

QStringList ServiceStandIn::commandReports() const
{
    QStringList seen;
    for (const HttpRequest &request : requestsTo(commandsPath)) {
        const Json body = json::parse(request.body).value_or(Json());
        if (request.method != "POST" || !body.is_object())
            continue;
        const auto text = [&](const char *key) {
            const Json value = body.value(key, Json());
            return value.is_string() ? QString::fromStdString(value.get<std::string>()) : QStringLiteral("-");
        };
        seen.append(QStringList { text("id"), text("status"), text("resultRef"), text("error") }.join(' '));
    }
    return seen;
}

void ServiceStandIn::completeSignIn(const QString &email)
{
    _account->linked = true;
    _account->email = email;
}

QString ServiceStandIn::appKey()
{
    return QStringLiteral("5e0a7c2b9d4f61e8a3b07c5d2e9f184a6b3c0d7e2f5a8b1c4d7e0f3a6b9c2d5e");
}

void ServiceStandIn::answer(const QByteArray &method, const QString &path, HttpTestServer::Handler handler)
{
    _server.route(method, path, std::move(handler));
}

std::vector<HttpRequest> ServiceStandIn::requestsTo(const QString &path) const
{
    std::vector<HttpRequest> matching;
    for (const HttpRequest &request : _server.requests()) {
        if (request.path == path)
            matching.push_back(request);
    }
    return matching;
}

std::vector<Json> ServiceStandIn::bodiesTo(const QString &path) const
{
    std::vector<Json> bodies;
    for (const HttpRequest &request : requestsTo(path)) {
        if (request.complete) // a body still on its way is not one yet
            bodies.push_back(json::parse(request.body).value_or(Json(Json::value_t::discarded)));
    }
    return bodies;
}

} // namespace lagwarden::test
