#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QByteArray>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace lagwarden {

class DesktopBillingIdentityStore;

// Feedback could not be sent; the dialog shows its own sentence for every failure.
class FeedbackException : public std::runtime_error {
public:
    explicit FeedbackException(const std::string &detail)
        : std::runtime_error(detail)
    {
    }
};

// Sends the user's feedback (a short text and, if the user attached one, a PNG of the app's window) to
// the web site's feedback endpoint with the installation's identity pair and nothing else. One lives for
// one feedback host; the host disposes it when it goes.
class FeedbackService : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds headTimeLimit { 20'000 };
    static constexpr std::chrono::milliseconds bodyTimeLimit { 10'000 };

    // `siteUrl`: the web site's base address (one trailing "/" removed). With no network client given the
    // service makes its own.
    FeedbackService(std::shared_ptr<DesktopBillingIdentityStore> identities, QString siteUrl,
        std::shared_ptr<QNetworkAccessManager> network = {}, QObject *parent = nullptr);
    ~FeedbackService() override;

    // Whether this build names a web site to send to.
    bool isConfigured() const { return !_siteUrl.isEmpty(); }
    // True when the site confirmed the screenshot (always true without one). Throws FeedbackException on
    // any answer outside 200 to 299 or one that is not a JSON object, and on transport failures; throws
    // ServiceRequestError (notConfigured) without sending anything when the build names no site.
    QCoro::Task<bool> send(QString screen, std::optional<QByteArray> screenshot, QString text);
    // Closes the HTTP client; a send afterwards fails.
    void dispose();

private:
    std::shared_ptr<DesktopBillingIdentityStore> _identities;
    QString _siteUrl;
    std::shared_ptr<QNetworkAccessManager> _network;
};

} // namespace lagwarden
