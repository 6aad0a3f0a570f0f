#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "models/account/desktop_billing_identity.h"
#include "models/assistant/copilot_analysis.h"
#include "models/home/connection_test_result.h"

class QNetworkAccessManager;

namespace lagwarden {

class ClientReplies;
class DesktopBillingIdentityStore;

// A refusal of the assistant's client or an error answer of the service. `message()` is the sentence the
// screens show (the service's own "error" text when it gave one: plain text, untrusted); `code()` the
// service's error code, when it gave one.
class DiagnosticChatException : public std::runtime_error {
public:
    explicit DiagnosticChatException(QString message, std::optional<QString> code = std::nullopt);
    const QString &message() const { return _message; }
    const std::optional<QString> &code() const { return _code; }

private:
    QString _message;
    std::optional<QString> _code;
};

// The state of the three macOS host settings the assistant may change, for the analysis request: one
// {"id", "state"} object each for "macos-flush-dns", "macos-renew-dhcp" and "macos-dns-servers". `current`
// is the last read of the macOS settings by operation id (empty where they cannot be read).
Json buildMacosHostSettingsPayload(const QHash<QString, QString> &current);

// "data:image/png;base64," and the standard Base64 of a PNG capture, the form send() takes.
QString diagnosticScreenshotDataUrl(const QByteArray &png);

// The assistant's client: the structured analysis of the measurements, one chat turn, and whether an
// answer's fix helped. The entry point makes one with the service address, the build's app key and the
// shared identity store; the controller and the chat screen call it, and two requests may be in flight at
// once. Everything the service writes is untrusted text for the screens to show as plain text.
//
// Each request goes to the configured address only: redirects are not followed (a 3xx is a failed status),
// so the identity and the key reach no other host. Nothing is retried. An answer body is read up to
// maximumAnswerBytes; a longer one is refused as unreadable.
class DiagnosticChatService final : public QObject {
    Q_OBJECT

public:
    static inline const QString analyzePath = QStringLiteral("/api/diagnostic-copilot");
    static inline const QString chatPath = QStringLiteral("/api/diagnostic-chat");
    static inline const QString feedbackPath = QStringLiteral("/api/ai/feedback");
    static constexpr qint64 maximumAnswerBytes = 1 << 20;
    static constexpr int maximumPastedEvidence = 12'000; // UTF-16 code units
    static constexpr int maximumImages = 2;
    static constexpr int maximumImageLength = 1'000'100;

    struct TimeLimits {
        std::chrono::milliseconds analyze { 45'000 };
        std::chrono::milliseconds send { 45'000 };
        std::chrono::milliseconds reportOutcome { 10'000 };
    };

    // `serviceUrl` is the service's base address and `appKey` the build's 64-hex key; without either
    // nothing is sent and every request fails as an unreachable service does (ServiceRequestError).
    DiagnosticChatService(std::shared_ptr<QNetworkAccessManager> network, QString serviceUrl, QString appKey,
        std::shared_ptr<DesktopBillingIdentityStore> identityStore, TimeLimits limits, QObject *parent = nullptr);
    DiagnosticChatService(std::shared_ptr<QNetworkAccessManager> network, QString serviceUrl, QString appKey,
        std::shared_ptr<DesktopBillingIdentityStore> identityStore, QObject *parent = nullptr);
    ~DiagnosticChatService() override;

    bool isConfigured() const;

    // The analysis of the history (oldest first) with the path tools' evidence lines. Throws
    // DiagnosticChatException for an empty history (before anything is sent), an error status, or an
    // answer without a summary and next actions; ServiceRequestError when not configured or no answer came;
    // TimeoutError after the time limit; and what the identity store throws.
    QCoro::Task<CopilotAnalysis> analyze(QList<ConnectionTestResult> history, QStringList pathEvidence,
        std::optional<QString> question = std::nullopt, Json hostSettings = Json::array());
    // One chat turn with the whole conversation; gives the answer as plain text. Pasted evidence is sent
    // trimmed and cut to its first 12,000 characters. Throws as analyze() does, and
    // DiagnosticChatException for bad screenshots or when there is no evidence at all.
    QCoro::Task<QString> send(QList<ConnectionTestResult> history, QList<AiChatMessage> messages,
        std::optional<QString> pastedEvidence, QStringList images = {}, QStringList pathEvidence = {});
    // Whether the fix in an answer helped: "resolved", "partially_resolved" or "not_resolved".
    QCoro::Task<void> reportOutcome(QString fix, QString outcome);

    // The evidence document both requests carry: a fixed English summary of the recent tests. Touches no
    // network.
    static Json report(const QList<ConnectionTestResult> &history, const QStringList &pathEvidence);

private:
    struct Answer {
        int status = 0;
        QByteArray body;
    };
    // Posts `body` to `path` with the identity and the key; the answer of any status.
    QCoro::Task<Answer> _post(QString path, Json body, std::chrono::milliseconds limit);

    QString _serviceUrl;
    QString _appKey;
    std::shared_ptr<QNetworkAccessManager> _network;
    std::shared_ptr<DesktopBillingIdentityStore> _identityStore;
    std::optional<DesktopBillingIdentity> _identity;
    TimeLimits _limits;
    ClientReplies *_replies; // a child, so the replies go only after this object's guards are cleared
};

} // namespace lagwarden
