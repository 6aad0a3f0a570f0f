#include "services/account/bounded_network_access_manager.h"

#include <cstring>
#include <memory>
#include <utility>

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include "core/async.h"
#include "services/home/measurement_http_client.h"

namespace lagwarden {

namespace {

// The callers' own limits end a wait for an answer; the client's limit for the head is only a backstop.
constexpr std::chrono::hours headBackstop { 24 };
// Read bytes are dropped from the front of the buffer once this many have gathered.
constexpr qsizetype compactAfterBytes = 64 * 1024;

QByteArray methodOf(QNetworkAccessManager::Operation operation, const QNetworkRequest &request)
{
    switch (operation) {
    case QNetworkAccessManager::HeadOperation:
        return "HEAD";
    case QNetworkAccessManager::GetOperation:
        return "GET";
    case QNetworkAccessManager::PutOperation:
        return "PUT";
    case QNetworkAccessManager::PostOperation:
        return "POST";
    case QNetworkAccessManager::DeleteOperation:
        return "DELETE";
    case QNetworkAccessManager::CustomOperation:
        return request.attribute(QNetworkRequest::CustomVerbAttribute).toByteArray();
    case QNetworkAccessManager::UnknownOperation:
        break;
    }
    return "GET";
}

// The error Qt's own manager reports for an HTTP status, so that callers that look at error() read the same.
QNetworkReply::NetworkError errorForStatus(int status)
{
    switch (status) {
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        if (status >= 500)
            return QNetworkReply::UnknownServerError;
        if (status >= 400)
            return QNetworkReply::UnknownContentError;
        return QNetworkReply::NoError;
    }
}

// One exchange through the HTTP/1.1 client, seen as a QNetworkReply. Its body is held as it arrives until it
// is read, as Qt's replies hold it; a caller bounds it with limitAnswerBody. Goes with its manager.
class BoundedReply final : public QNetworkReply {
public:
    BoundedReply(QNetworkAccessManager::Operation operation, const QNetworkRequest &request, QByteArray body,
        MeasurementHttpClient *client, QNetworkAccessManager *manager)
        : QNetworkReply(manager)
        , _manager(manager)
        , _saveCookies(
              request.attribute(QNetworkRequest::CookieSaveControlAttribute).toInt() != int(QNetworkRequest::Manual))
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(operation);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        HttpRequest sent;
        sent.method = methodOf(operation, request);
        sent.url = request.url();
        for (const QByteArray &name : request.rawHeaderList())
            sent.headers.append({ name, request.rawHeader(name) });
        // The manager's cookies go along as Qt's own replies send them, unless the request says otherwise.
        const bool loadCookies
            = request.attribute(QNetworkRequest::CookieLoadControlAttribute).toInt() != int(QNetworkRequest::Manual);
        if (loadCookies && !request.hasRawHeader("Cookie") && manager->cookieJar()) {
            QList<QByteArray> pairs;
            for (const QNetworkCookie &cookie : manager->cookieJar()->cookiesForUrl(request.url()))
                pairs.append(cookie.toRawForm(QNetworkCookie::NameAndValueOnly));
            if (!pairs.isEmpty())
                sent.headers.append({ "Cookie", pairs.join("; ") });
        }
        sent.body = std::move(body);
        sent.bodyWithHead = true;
        sent.headTimeout = headBackstop;
        sent.abortSignal = _abort;
        // On the next turn, as Qt's own replies begin: the caller connects to the reply's signals first.
        QMetaObject::invokeMethod(
            this,
            [self = QPointer<BoundedReply>(this), client = QPointer<MeasurementHttpClient>(client), sent]() mutable {
                detach(exchange(self, client, std::move(sent)), QStringLiteral("service request"));
            },
            Qt::QueuedConnection);
    }

    ~BoundedReply() override
    {
        // The exchange in flight ends on the next turn and finds this reply gone.
        _abort->abort();
    }

    void abort() override
    {
        if (isFinished())
            return;
        _abort->abort();
        _fail(OperationCanceledError, QStringLiteral("Operation canceled"));
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return _buffer.size() - _read + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = std::min<qint64>(maxSize, _buffer.size() - _read);
        if (count <= 0)
            return isFinished() ? -1 : 0;
        std::memcpy(data, _buffer.constData() + _read, size_t(count));
        _read += count;
        if (_read == _buffer.size()) {
            _buffer.clear();
            _read = 0;
        } else if (_read > compactAfterBytes) {
            _buffer.remove(0, _read);
            _read = 0;
        }
        return count;
    }

private:
    // A free coroutine with its arguments by value: the reply may be deleted at any suspension, and at any
    // signal it emits (a caller's slot may abort or delete it), so `self` is checked after each.
    static QCoro::Task<void> exchange(
        QPointer<BoundedReply> self, QPointer<MeasurementHttpClient> client, HttpRequest request)
    {
        if (!self || self->isFinished())
            co_return;
        if (!client) {
            self->_fail(UnknownNetworkError, QStringLiteral("the network client closed"));
            co_return;
        }
        std::unique_ptr<HttpResponse> response;
        try {
            response = co_await client->send(std::move(request));
        } catch (...) {
            if (self)
                self->_failWith(std::current_exception());
            co_return;
        }
        if (!self || self->isFinished())
            co_return;
        self->_head(*response);
        try {
            while (self && !self->isFinished() && !response->atEnd()) {
                QByteArray piece = co_await response->readChunk();
                if (self && !self->isFinished() && !piece.isEmpty())
                    self->_arrived(piece);
            }
        } catch (...) {
            if (self)
                self->_failWith(std::current_exception());
            co_return;
        }
        if (self && !self->isFinished())
            self->_end();
    }

    void _head(const HttpResponse &response)
    {
        _status = response.status();
        _reason = QString::fromLatin1(response.reasonPhrase());
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, _status);
        setAttribute(QNetworkRequest::HttpReasonPhraseAttribute, _reason);
        // Repeated fields are joined, as Qt's manager joins them.
        QList<QByteArray> names;
        QList<QByteArray> values;
        for (const auto &[name, value] : response.headers()) {
            const qsizetype known = names.indexOf(name);
            if (known < 0) {
                names.append(name);
                values.append(value);
            } else {
                values[known] += (name == "set-cookie" ? "\n" : ", ") + value;
            }
        }
        for (qsizetype i = 0; i < names.size(); ++i)
            setRawHeader(names[i], values[i]);
        if (const qsizetype cookies = names.indexOf("set-cookie");
            cookies >= 0 && _saveCookies && _manager && _manager->cookieJar())
            _manager->cookieJar()->setCookiesFromUrl(QNetworkCookie::parseCookies(values[cookies]), url());
        const QVariant length = header(QNetworkRequest::ContentLengthHeader);
        _total = length.isValid() ? length.toLongLong() : -1;
        emit metaDataChanged();
    }

    void _arrived(const QByteArray &piece)
    {
        _buffer += piece;
        _received += piece.size();
        QPointer<BoundedReply> self(this);
        emit downloadProgress(_received, _total);
        if (self)
            emit readyRead();
    }

    void _end()
    {
        const NetworkError error = errorForStatus(_status);
        if (error != NoError)
            setError(error,
                QStringLiteral("Error transferring %1 - server replied: %2")
                    .arg(url().toString(QUrl::RemoveUserInfo), _reason));
        setFinished(true);
        QPointer<BoundedReply> self(this);
        if (error != NoError)
            emit errorOccurred(error);
        if (self)
            emit readChannelFinished();
        if (self)
            emit finished();
    }

    void _fail(NetworkError error, const QString &text)
    {
        setError(error, text);
        setFinished(true);
        QPointer<BoundedReply> self(this);
        emit errorOccurred(error);
        if (self)
            emit finished();
    }

    void _failWith(std::exception_ptr failure)
    {
        if (isFinished())
            return;
        try {
            std::rethrow_exception(failure);
        } catch (const lagwarden::TimeoutError &timeout) {
            _fail(TimeoutError, QString::fromUtf8(timeout.what()));
        } catch (const HttpFailure &http) {
            if (http.kind() == QLatin1String("HandshakeException"))
                _fail(SslHandshakeFailedError, QString::fromUtf8(http.what()));
            else if (http.kind() == QLatin1String("HttpException"))
                _fail(ProtocolFailure, QString::fromUtf8(http.what())); // a head too large among them
            else
                _fail(RemoteHostClosedError, QString::fromUtf8(http.what()));
        } catch (const std::exception &other) {
            _fail(UnknownNetworkError, QString::fromUtf8(other.what()));
        }
    }

    QPointer<QNetworkAccessManager> _manager;
    bool _saveCookies = true;
    std::shared_ptr<HttpAbortSignal> _abort = std::make_shared<HttpAbortSignal>();
    QByteArray _buffer;
    qsizetype _read = 0;
    qint64 _received = 0;
    qint64 _total = -1;
    int _status = 0;
    QString _reason;
};

} // namespace

BoundedNetworkAccessManager::BoundedNetworkAccessManager(QObject *parent)
    : QNetworkAccessManager(parent)
    , _client(new MeasurementHttpClient({ 6, std::chrono::seconds(15) }, this))
{
}

BoundedNetworkAccessManager::~BoundedNetworkAccessManager()
{
    // The replies go first, while the client they use is still there.
    qDeleteAll(findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly));
}

QNetworkReply *BoundedNetworkAccessManager::createRequest(
    Operation operation, const QNetworkRequest &request, QIODevice *outgoingData)
{
    const QString scheme = request.url().scheme();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return QNetworkAccessManager::createRequest(operation, request, outgoingData);
    // Every body the program sends is small and made whole before the call.
    QByteArray body = outgoingData ? outgoingData->readAll() : QByteArray();
    return new BoundedReply(operation, request, std::move(body), _client, this);
}

} // namespace lagwarden
