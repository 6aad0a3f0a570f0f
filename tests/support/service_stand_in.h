#pragma once

#include <vector>

#include <QString>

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

    ServiceStandIn();

    QString baseUrl() const { return _server.baseUrl(); }
    HttpTestServer &server() { return _server; }
    // A valid app key (64 lower-case hexadecimal digits) for the clients under test.
    static QString appKey();

    // Replaces the answer of one endpoint.
    void answer(const QByteArray &method, const QString &path, HttpTestServer::Handler handler);
    // The requests that reached `path`, in arrival order, with headers in wire order and their bodies.
    std::vector<HttpRequest> requestsTo(const QString &path) const;
    // Their bodies as JSON (a body that is not JSON gives a discarded value, which no expectation matches).
    std::vector<Json> bodiesTo(const QString &path) const;

private:
    HttpTestServer _server;
};

} // namespace lagwarden::test
