#include "services/support/support_bundle_uploader.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include "core/json.h"
#include "services/account/service_exchange.h"

namespace lagwarden {

namespace {

[[noreturn]] void fail(SupportUploadFailure failure, const char *message)
{
    throw SupportBundleUploadException(failure, QString::fromUtf8(message));
}

const char *const unreachable
    = "Could not reach support. Check your connection, or attach the file to an email instead.";
const char *const noReference = "Support accepted the bundle but did not return a reference code.";

} // namespace

SupportBundleUploader::SupportBundleUploader(std::shared_ptr<QNetworkAccessManager> network, QString intakeUrl,
    std::chrono::milliseconds timeLimit, QObject *parent)
    : QObject(parent)
    , _network(std::move(network))
    , _intakeUrl(std::move(intakeUrl))
    , _timeLimit(timeLimit)
    , _replies(new ClientReplies(this))
{
}

SupportBundleUploader::~SupportBundleUploader() = default;

QCoro::Task<QString> SupportBundleUploader::upload(QString path)
{
    const QUrl intake(_intakeUrl, QUrl::StrictMode);
    if (!intake.isValid() || intake.scheme() != QStringLiteral("https") || intake.host().isEmpty())
        fail(SupportUploadFailure::notConfigured, "The support upload address is not valid.");
    const QString tooLarge
        = QStringLiteral("This support bundle is too large to send. Please attach it to an email instead.");
    if (QFileInfo(path).size() > bundleLimit)
        throw SupportBundleUploadException(SupportUploadFailure::tooLarge, tooLarge);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(SupportUploadFailure::unreadable, "The support bundle could not be read. Try creating a new one.");
    // One byte past the limit tells a file that grew since it was measured.
    const QByteArray body = file.read(bundleLimit + 1);
    if (file.error() != QFileDevice::NoError)
        fail(SupportUploadFailure::unreadable, "The support bundle could not be read. Try creating a new one.");
    if (body.size() > bundleLimit)
        throw SupportBundleUploadException(SupportUploadFailure::tooLarge, tooLarge);
    file.close();

    QPointer<SupportBundleUploader> self(this);
    QNetworkRequest request(intake);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QPointer<QNetworkReply> reply = _replies->keep(_network->post(request, body));
    // An answer longer than any reference code is cut off, so a misbehaving intake cannot fill memory.
    auto oversized = std::make_shared<bool>(false);
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, oversized](qint64 received, qint64) {
        if (received > answerLimit && reply && !*oversized) {
            *oversized = true;
            reply->abort();
        }
    });
    ServiceAnswer answer;
    try {
        answer = co_await awaitServiceAnswer(reply, _timeLimit);
    } catch (...) {
        if (!*oversized || !reply)
            fail(SupportUploadFailure::unreachable, unreachable);
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }
    if (!self)
        fail(SupportUploadFailure::unreachable, unreachable);
    if (answer.status == 429)
        fail(SupportUploadFailure::tooMany, "Too many bundles sent from this connection. Try again in a minute.");
    if (answer.status != 201)
        throw SupportBundleUploadException(SupportUploadFailure::refused,
            QStringLiteral("Support did not accept the bundle (HTTP %1).").arg(answer.status), answer.status);
    if (*oversized)
        fail(SupportUploadFailure::noReference, noReference);
    // Not JSON, not an object, or no text reference: the bundle arrived but no code can be shown.
    const std::optional<Json> decoded = json::parse(answer.body);
    const std::optional<QString> reference = decoded ? json::readString(*decoded, "reference") : std::nullopt;
    if (!reference)
        fail(SupportUploadFailure::noReference, noReference);
    co_return *reference;
}

} // namespace lagwarden
