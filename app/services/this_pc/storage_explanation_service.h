#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "models/this_pc/storage_insight.h"

class QNetworkAccessManager;

namespace lagwarden {

class ClientReplies;
class DesktopBillingIdentityStore;

// The explanation was refused or could not be had; what() is the sentence the screens show.
class StorageExplanationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    QString message() const { return QString::fromStdString(what()); }
};

// Asks the service's "/api/storage-explanation" for a short explanation of one storage diagnostic. It
// sends only the diagnostic's descriptor (kind and coarse facts) with the installation's identity, and
// accepts an answer only when it answers exactly that descriptor and has not expired. The entry point
// makes one; the controller calls it, one request per diagnostic id, and keeps what it accepts inside the
// diagnostic, which makes the stored insight the cache. Nothing is retried and no redirect is followed.
class StorageExplanationService final : public QObject {
    Q_OBJECT

public:
    static inline const QString path = QStringLiteral("/api/storage-explanation");
    static constexpr std::chrono::milliseconds defaultTimeLimit { 40'000 };
    static constexpr int maximumLength = 1600; // UTF-16 code units

    // `serviceUrl` is the service's base address ("" = not configured; one trailing slash is dropped).
    StorageExplanationService(std::shared_ptr<QNetworkAccessManager> network, QString serviceUrl,
        std::shared_ptr<DesktopBillingIdentityStore> identityStore, const Clock &clock,
        std::chrono::milliseconds timeLimit = defaultTimeLimit, QObject *parent = nullptr);
    ~StorageExplanationService() override;

    // The diagnostic's current explanation without a request, else the service's checked answer.
    // Throws StorageExplanationError ("This finding has no reusable knowledge rule yet.", the service's
    // "error" or "The explanation could not be loaded.", "The explanation does not match this finding."),
    // ServiceRequestError when not configured or no answer came, TimeoutError after the time limit, and
    // what the identity store throws.
    QCoro::Task<StorageAiExplanation> explain(StorageDiagnostic diagnostic);

private:
    QString _serviceUrl;
    std::shared_ptr<QNetworkAccessManager> _network;
    std::shared_ptr<DesktopBillingIdentityStore> _identityStore;
    const Clock &_clock;
    std::chrono::milliseconds _timeLimit;
    ClientReplies *_replies;
};

} // namespace lagwarden
