#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

class QNetworkAccessManager;

namespace lagwarden {

class ClientReplies;

// Why a bundle was not sent, for the screen to say in the user's language.
enum class SupportUploadFailure {
    notConfigured, // the build has no https intake address
    tooLarge,
    unreadable,
    unreachable, // no answer, or the connection failed
    tooMany, // the intake answered 429
    refused, // another status than 201
    noReference, // accepted, but no reference code came back
};

// A bundle could not be sent; the message is the English sentence of the failure (the last error and the
// logs), `failure` what the screen says.
class SupportBundleUploadException : public std::runtime_error {
public:
    SupportBundleUploadException(SupportUploadFailure failure, const QString &message, int status = 0)
        : std::runtime_error(message.toStdString())
        , _failure(failure)
        , _status(status)
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
    SupportUploadFailure failure() const { return _failure; }
    // The intake's HTTP status of a refused bundle; 0 otherwise.
    int status() const { return _status; }

private:
    SupportUploadFailure _failure;
    int _status;
};

// Sends a written support bundle to the support intake, which answers with a reference code. The bundle
// goes as it is on disk, with no identity and no app key; the intake must be https, redirects are not
// followed (a bundle never lands anywhere but the configured intake), and its answer is read up to
// answerLimit bytes. Made by the controller's composition; the controller calls it.
class SupportBundleUploader : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 bundleLimit = 1'048'576;
    static constexpr qint64 answerLimit = 64 * 1024;
    static constexpr std::chrono::milliseconds defaultTimeLimit { 20'000 };

    // `intakeUrl`: the https address of the intake (its path is "/bundle"); anything else refuses every
    // upload with "The support upload address is not valid.".
    SupportBundleUploader(std::shared_ptr<QNetworkAccessManager> network, QString intakeUrl,
        std::chrono::milliseconds timeLimit = defaultTimeLimit, QObject *parent = nullptr);
    ~SupportBundleUploader() override;

    // Gives the intake's reference code; throws SupportBundleUploadException.
    QCoro::Task<QString> upload(QString path);

private:
    std::shared_ptr<QNetworkAccessManager> _network;
    QString _intakeUrl;
    std::chrono::milliseconds _timeLimit;
    ClientReplies *_replies;
};

} // namespace lagwarden
