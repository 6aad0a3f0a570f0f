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

// A bundle could not be sent; the message is the sentence the user reads.
class SupportBundleUploadException : public std::runtime_error {
public:
    explicit SupportBundleUploadException(const QString &message)
        : std::runtime_error(message.toStdString())
    {
    }
    QString message() const { return QString::fromUtf8(what()); }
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
