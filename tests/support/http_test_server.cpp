#include "support/http_test_server.h"

#include <cctype>
#include <exception>
#include <stdexcept>
#include <utility>

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>
#include <QtDebug>

namespace lagwarden::test {

namespace {

// A longer head is refused with 431 and the connection closed.
constexpr qint64 kMaxHeadBytes = 64 * 1024;
// A chunk-size line or trailer line longer than this is malformed.
constexpr qint64 kMaxLineBytes = 4096;
// A generated body is written only while less than this waits in the socket, so a client that reads
// slowly holds the server to about this plus one piece.
constexpr qint64 kPendingOutputLimit = 256 * 1024;
// What a socket reads ahead of the parser; the rest waits in the kernel and slows the client down. Qt
// reuses a read block of up to 16 KiB and allocates a fresh one per read above that, which under
// AddressSanitizer's quarantine keeps hundreds of MiB resident during a large upload.
constexpr qint64 kReadBufferBytes = 16 * 1024;

constexpr std::pair<int, const char *> kReasonPhrases[] = {
    { 100, "Continue" },
    { 101, "Switching Protocols" },
    { 200, "OK" },
    { 201, "Created" },
    { 202, "Accepted" },
    { 204, "No Content" },
    { 206, "Partial Content" },
    { 301, "Moved Permanently" },
    { 302, "Found" },
    { 304, "Not Modified" },
    { 307, "Temporary Redirect" },
    { 308, "Permanent Redirect" },
    { 400, "Bad Request" },
    { 401, "Unauthorized" },
    { 403, "Forbidden" },
    { 404, "Not Found" },
    { 405, "Method Not Allowed" },
    { 408, "Request Timeout" },
    { 409, "Conflict" },
    { 410, "Gone" },
    { 413, "Content Too Large" },
    { 415, "Unsupported Media Type" },
    { 422, "Unprocessable Content" },
    { 429, "Too Many Requests" },
    { 431, "Request Header Fields Too Large" },
    { 500, "Internal Server Error" },
    { 501, "Not Implemented" },
    { 502, "Bad Gateway" },
    { 503, "Service Unavailable" },
    { 504, "Gateway Timeout" },
};

QByteArray reasonPhrase(int status)
{
    for (const auto &[code, phrase] : kReasonPhrases) {
        if (code == status)
            return phrase;
    }
    return "Status";
}

bool sameName(QByteArrayView a, QByteArrayView b)
{
    return qstrnicmp(a.data(), a.size(), b.data(), b.size()) == 0;
}

const QByteArray *findHeader(const HttpHeaders &headers, QByteArrayView name)
{
    for (const auto &[key, value] : headers) {
        if (sameName(key, name))
            return &value;
    }
    return nullptr;
}

// Whether a comma-separated header value lists `token` ("keep-alive, Upgrade" has "upgrade").
bool hasToken(const QByteArray &value, QByteArrayView token)
{
    for (const QByteArray &part : value.split(',')) {
        if (sameName(part.trimmed(), token))
            return true;
    }
    return false;
}

QueryItems parseQuery(QByteArrayView query)
{
    QueryItems items;
    for (const QByteArray &part : query.toByteArray().split('&')) {
        if (part.isEmpty())
            continue;
        const qsizetype equals = part.indexOf('=');
        const QByteArray key = equals < 0 ? part : part.left(equals);
        const QByteArray value = equals < 0 ? QByteArray() : part.mid(equals + 1);
        items.append({ QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
            QString::fromUtf8(QByteArray::fromPercentEncoding(value)) });
    }
    return items;
}

bool isToken(QByteArrayView text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (c <= ' ' || c >= 127 || QByteArrayView("\"(),/:;<=>?@[\\]{}").contains(c))
            return false;
    }
    return true;
}

// Parses a request head without its final blank line. Gives nothing when it is malformed.
std::optional<HttpRequest> parseHead(QByteArrayView head, bool &http10)
{
    QList<QByteArray> lines = head.toByteArray().split('\n');
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    const QList<QByteArray> requestLine = lines.first().split(' ');
    if (requestLine.size() != 3 || !isToken(requestLine[0]) || !requestLine[1].startsWith('/'))
        return std::nullopt;
    if (requestLine[2] != "HTTP/1.1" && requestLine[2] != "HTTP/1.0")
        return std::nullopt;
    http10 = requestLine[2] == "HTTP/1.0";

    HttpRequest request;
    request.method = requestLine[0];
    request.target = requestLine[1];
    const qsizetype question = request.target.indexOf('?');
    request.path = QString::fromLatin1(question < 0 ? request.target : request.target.left(question));
    if (question >= 0)
        request.query = parseQuery(QByteArrayView(request.target).sliced(question + 1));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray &line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // A line folded onto the previous one is obsolete and refused, as is a space before the colon.
        if (colon <= 0 || !isToken(QByteArrayView(line).first(colon)))
            return std::nullopt;
        request.headers.append({ line.left(colon), line.mid(colon + 1).trimmed() });
    }
    return request;
}

bool isHexNumber(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 15) // 15 hex digits stay inside qint64
        return false;
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    }
    return true;
}

// What waits to go out on `socket`: over TLS also what is already encrypted but not yet sent, or a slow
// client would let the encrypted output grow without bound.
qint64 pendingOutput(const QTcpSocket *socket)
{
    const auto *tls = qobject_cast<const QSslSocket *>(socket);
    return socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
}

QByteArray readKitFile(const char *name)
{
    QFile file(QStringLiteral(LAGWARDEN_TEST_TLS_DIR "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("HttpTestServer: the kit's TLS file " + file.fileName().toStdString()
            + " cannot be read (it is made by the build of the test kit)");
    return file.readAll();
}

QSslConfiguration serverTlsConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> chain = QSslCertificate::fromData(readKitFile("server.pem"), QSsl::Pem);
    const QSslKey key(readKitFile("server.key"), QSsl::Ec, QSsl::Pem);
    if (chain.isEmpty() || key.isNull())
        throw std::runtime_error("HttpTestServer: the kit's TLS certificate or key is unreadable");
    configuration.setLocalCertificate(chain.first());
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // clients bring no certificate
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    return configuration;
}

bool isDecimalNumber(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 18) // 18 digits stay inside qint64
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

QByteArray HttpRequest::header(QByteArrayView name) const
{
    const QByteArray *value = findHeader(headers, name);
    return value ? *value : QByteArray();
}

std::optional<QString> HttpRequest::queryValue(QStringView key) const
{
    for (const auto &[itemKey, value] : query) {
        if (itemKey == key)
            return value;
    }
    return std::nullopt;
}

BodyGenerator fillerBody(qint64 totalBytes, qint64 pieceBytes)
{
    const QByteArray piece(qsizetype(qMax<qint64>(1, qMin(totalBytes, pieceBytes))), '\0');
    return [piece, remaining = totalBytes]() mutable -> QByteArray {
        const qint64 size = qMin<qint64>(remaining, piece.size());
        if (size <= 0)
            return {};
        remaining -= size;
        return size == piece.size() ? piece : piece.first(size);
    };
}

HttpResponse HttpResponse::text(int status, QByteArray body, QByteArray contentType)
{
    HttpResponse response;
    response.status = status;
    response.headers.append({ QByteArray("Content-Type"), std::move(contentType) });
    response.body = std::move(body);
    return response;
}

HttpResponse HttpResponse::json(int status, const Json &body)
{
    return text(status, json::dump(body), "application/json");
}

HttpResponse HttpResponse::stream(qint64 length, BodyGenerator generator)
{
    HttpResponse response;
    response.headers.append({ QByteArray("Content-Type"), QByteArray("application/octet-stream") });
    response.generator = std::move(generator);
    response.generatedLength = length;
    return response;
}

HttpResponse HttpResponse::chunked(BodyGenerator generator)
{
    return stream(-1, std::move(generator));
}

HttpResponse HttpResponse::closeWithoutAnswer()
{
    HttpResponse response;
    response.behaviour = Behaviour::CloseWithoutAnswer;
    return response;
}

HttpResponse HttpResponse::headWithoutEnd()
{
    HttpResponse response;
    response.behaviour = Behaviour::HeadWithoutEnd;
    QByteArray lines;
    while (lines.size() < (64 << 10))
        lines += "X-Filler: " + QByteArray(1012, 'h') + "\r\n";
    response.generator = [lines] { return lines; };
    return response;
}

HttpResponse HttpResponse::neverAnswer()
{
    HttpResponse response;
    response.behaviour = Behaviour::NeverAnswer;
    return response;
}

// One accepted TCP connection: reads requests in order, has each answered, then reads the next. Owned by
// the server; deletes itself once the socket disconnects or has been handed to the WebSocket server.
class HttpTestConnection final : public QObject {
public:
    HttpTestConnection(HttpTestServer *server, QTcpSocket *socket, int serial);
    ~HttpTestConnection() override;

private:
    enum class State { Head, Body, Responding, Silent, Closing, Gone };
    enum class Framing { None, Length, Chunked };
    enum class ChunkStep { Size, Data, DataEnd, Trailers };

    void queueProcessing();
    void processInput();
    bool readHead();
    bool readBody();
    bool readChunkedBody();
    bool take(qint64 &remaining);
    void respond();
    void startResponse(HttpResponse response);
    void afterDelay(std::chrono::milliseconds delay, void (HttpTestConnection::*step)());
    void writeHead();
    void writeBody();
    void pump();
    void endStream();
    void finishResponse();
    void fail(int status);
    void closeConnection();
    void disconnected();

    HttpTestServer *_server;
    QTcpSocket *_socket;
    int _serial;
    State _state = State::Head;
    bool _processingQueued = false;

    // The request being read: its entry in the server's log.
    HttpRequest *_request = nullptr;
    HttpTestServer::RequestBody _bodyMode = HttpTestServer::RequestBody::Keep;
    Framing _framing = Framing::None;
    ChunkStep _chunkStep = ChunkStep::Size;
    qint64 _remaining = 0; // body or chunk bytes still to come
    bool _closeAfterResponse = false;

    // The answer being written.
    HttpResponse _response;
    bool _headOnly = false; // HEAD, 1xx, 204 and 304 answers have no body
    bool _chunkedOut = false;
    qint64 _bodyLimit = -1; // body bytes to write at most; -1 = what the generator gives
    qint64 _bodySent = 0;
    bool _streaming = false;
};

HttpTestConnection::HttpTestConnection(HttpTestServer *server, QTcpSocket *socket, int serial)
    : QObject(server)
    , _server(server)
    , _socket(socket)
    , _serial(serial)
{
    _socket->setParent(this);
    _socket->setReadBufferSize(kReadBufferBytes);
    connect(_socket, &QTcpSocket::readyRead, this, &HttpTestConnection::processInput);
    connect(_socket, &QTcpSocket::bytesWritten, this, [this] {
        if (_streaming)
            pump();
    });
    if (auto *tls = qobject_cast<QSslSocket *>(_socket))
        connect(tls, &QSslSocket::encryptedBytesWritten, this, [this] {
            if (_streaming)
                pump();
        });
    connect(_socket, &QTcpSocket::disconnected, this, &HttpTestConnection::disconnected);
    if (_socket->bytesAvailable() > 0)
        queueProcessing();
}

HttpTestConnection::~HttpTestConnection()
{
    _server->_connections.erase(this);
    if (_socket) {
        _socket->disconnect(this);
        delete _socket;
    }
}

void HttpTestConnection::queueProcessing()
{
    if (_processingQueued)
        return;
    _processingQueued = true;
    QMetaObject::invokeMethod(this, &HttpTestConnection::processInput, Qt::QueuedConnection);
}

void HttpTestConnection::processInput()
{
    _processingQueued = false;
    while (_state == State::Head || _state == State::Body) {
        if (_state == State::Head && !readHead())
            return;
        if (_state == State::Body) {
            if (!readBody())
                return;
            respond();
        }
    }
}

// Takes the next request head off the socket. Peeks first: a WebSocket upgrade must reach the WebSocket
// server with its head still unread.
bool HttpTestConnection::readHead()
{
    // Blank lines before a request line are allowed.
    while (_socket->bytesAvailable() > 0) {
        const QByteArray first = _socket->peek(2);
        if (first.startsWith("\r\n"))
            _socket->skip(2);
        else if (first.startsWith('\n'))
            _socket->skip(1);
        else if (first == "\r")
            return false;
        else
            break;
    }
    const QByteArray peeked = _socket->peek(qMin(_socket->bytesAvailable(), kMaxHeadBytes));
    const qsizetype end = peeked.indexOf("\r\n\r\n");
    if (end < 0) {
        if (peeked.size() >= kMaxHeadBytes)
            fail(431);
        else if (_socket->bytesAvailable() >= _socket->readBufferSize())
            _socket->setReadBufferSize(kMaxHeadBytes); // a long head: let all of it in
        return false;
    }
    _socket->setReadBufferSize(kReadBufferBytes);
    bool http10 = false;
    std::optional<HttpRequest> parsed = parseHead(QByteArrayView(peeked).first(end), http10);
    if (!parsed) {
        fail(400);
        return false;
    }
    const qint64 headBytes = end + 4;
    HttpRequest &request = *parsed;
    request.connection = _serial;
    const QByteArray connection = request.header("Connection");
    _closeAfterResponse = http10 ? !hasToken(connection, "keep-alive") : hasToken(connection, "close");

    const bool upgrade = hasToken(request.header("Upgrade"), "websocket");
    // An upgrade that is refused leaves the client unsure what the connection is now: end it.
    _closeAfterResponse = _closeAfterResponse || upgrade;
    if (upgrade && request.method == "GET") {
        if (const HttpTestServer::WebSocketRoute *route = _server->findWebSocketRoute(request.path)) {
            request.complete = true;
            HttpRequest &recorded = _server->record(std::move(request));
            // Copied: a gate that routes again would destroy itself while it runs.
            const HttpTestServer::UpgradeGate gate = route->gate;
            std::optional<HttpResponse> refusal = gate ? gate(recorded) : std::nullopt;
            if (!refusal) {
                _state = State::Gone;
                _socket->disconnect(this);
                _server->handOver(std::exchange(_socket, nullptr));
                deleteLater();
                return false;
            }
            _socket->skip(headBytes);
            _request = &recorded;
            startResponse(std::move(*refusal));
            return false;
        }
    }

    // The body's framing: chunked wins over a length; a transfer coding we cannot undo leaves the body's
    // end unknown.
    _framing = Framing::None;
    _remaining = 0;
    const QByteArray *transferEncoding = findHeader(request.headers, "Transfer-Encoding");
    if (transferEncoding) {
        const QList<QByteArray> codings = transferEncoding->split(',');
        if (!sameName(codings.last().trimmed(), "chunked")) {
            fail(400);
            return false;
        }
        _framing = Framing::Chunked;
        _chunkStep = ChunkStep::Size;
    } else if (const QByteArray *contentLength = findHeader(request.headers, "Content-Length")) {
        if (!isDecimalNumber(*contentLength)) {
            fail(400);
            return false;
        }
        _remaining = contentLength->toLongLong();
        _framing = _remaining > 0 ? Framing::Length : Framing::None;
    }

    _socket->skip(headBytes);
    const HttpTestServer::Route *route = _server->findRoute(request.method, request.path);
    _bodyMode = route ? route->body : HttpTestServer::RequestBody::Keep;
    if (_bodyMode == HttpTestServer::RequestBody::Keep && _framing == Framing::Length)
        request.body.reserve(qsizetype(qMin<qint64>(_remaining, 64 << 20)));
    const bool expectsContinue = sameName(request.header("Expect"), "100-continue");
    _request = &_server->record(std::move(request));
    if (expectsContinue && _framing != Framing::None)
        _socket->write("HTTP/1.1 100 Continue\r\n\r\n");
    _state = State::Body;
    return true;
}

bool HttpTestConnection::readBody()
{
    const bool done = _framing == Framing::None ? true
        : _framing == Framing::Length           ? take(_remaining)
                                                : readChunkedBody();
    if (done)
        _request->complete = true;
    return done;
}

// Moves up to `remaining` body bytes from the socket into the request (or just counts them).
bool HttpTestConnection::take(qint64 &remaining)
{
    const qint64 size = qMin(remaining, _socket->bytesAvailable());
    if (size > 0) {
        if (_bodyMode == HttpTestServer::RequestBody::Keep)
            _request->body += _socket->read(size);
        else
            _socket->skip(size);
        _request->bodySize += size;
        remaining -= size;
    }
    return remaining == 0;
}

bool HttpTestConnection::readChunkedBody()
{
    for (;;) {
        if (_chunkStep == ChunkStep::Data) {
            if (!take(_remaining))
                return false;
            _chunkStep = ChunkStep::DataEnd;
            continue;
        }
        if (!_socket->canReadLine()) {
            if (_socket->bytesAvailable() > kMaxLineBytes)
                fail(400);
            return false;
        }
        QByteArray line = _socket->readLine(kMaxLineBytes + 1);
        if (!line.endsWith('\n')) {
            fail(400);
            return false;
        }
        line = line.trimmed();
        switch (_chunkStep) {
        case ChunkStep::Size: {
            const qsizetype semicolon = line.indexOf(';'); // chunk extensions are ignored
            const QByteArray size = (semicolon < 0 ? line : line.left(semicolon)).trimmed();
            if (!isHexNumber(size)) {
                fail(400);
                return false;
            }
            _remaining = size.toLongLong(nullptr, 16);
            _chunkStep = _remaining == 0 ? ChunkStep::Trailers : ChunkStep::Data;
            break;
        }
        case ChunkStep::DataEnd:
            if (!line.isEmpty()) {
                fail(400);
                return false;
            }
            _chunkStep = ChunkStep::Size;
            break;
        case ChunkStep::Trailers: // trailer fields are read and dropped
            if (line.isEmpty())
                return true;
            break;
        case ChunkStep::Data:
            break;
        }
    }
}

void HttpTestConnection::respond()
{
    const HttpTestServer::Route *route = _server->findRoute(_request->method, _request->path);
    HttpResponse response;
    if (!route) {
        response = HttpResponse::text(404, "no route\n");
    } else {
        // Copied: a handler that routes again would destroy itself while it runs. A throwing handler is
        // a fault of the test; the client sees a 500 and the output says why.
        const HttpTestServer::Handler handler = route->handler;
        try {
            response = handler(*_request);
        } catch (const std::exception &error) {
            qWarning() << "HttpTestServer handler of" << _request->path << "threw:" << error.what();
            response = HttpResponse::text(500, QByteArray("handler threw: ") + error.what());
        }
    }
    startResponse(std::move(response));
}

void HttpTestConnection::startResponse(HttpResponse response)
{
    _response = std::move(response);
    _headOnly = _request->method == "HEAD";
    switch (_response.behaviour) {
    case HttpResponse::Behaviour::NeverAnswer:
        _state = State::Silent;
        return;
    case HttpResponse::Behaviour::CloseWithoutAnswer:
        _state = State::Responding;
        afterDelay(_response.delayBeforeHead, &HttpTestConnection::closeConnection);
        return;
    case HttpResponse::Behaviour::Answer:
        _state = State::Responding;
        afterDelay(_response.delayBeforeHead, &HttpTestConnection::writeHead);
        return;
    case HttpResponse::Behaviour::HeadWithoutEnd:
        _state = State::Responding;
        _socket->write("HTTP/1.1 200 OK\r\n");
        _chunkedOut = false;
        _bodyLimit = -1;
        _bodySent = 0;
        _streaming = true;
        pump();
        return;
    }
}

void HttpTestConnection::afterDelay(std::chrono::milliseconds delay, void (HttpTestConnection::*step)())
{
    if (delay.count() <= 0) {
        (this->*step)();
        return;
    }
    // Precise: a coarse timer may fire up to 5% early, and tests rely on the delay as a lower bound.
    QTimer::singleShot(delay, Qt::PreciseTimer, this, [this, step] {
        if (_state == State::Responding)
            (this->*step)();
    });
}

void HttpTestConnection::writeHead()
{
    const int status = _response.status;
    const bool bodiless = (status >= 100 && status < 200) || status == 204 || status == 304;
    _headOnly = _headOnly || bodiless;
    const bool framedByHandler
        = findHeader(_response.headers, "Content-Length") || findHeader(_response.headers, "Transfer-Encoding");
    if (const QByteArray *connection = findHeader(_response.headers, "Connection");
        connection && hasToken(*connection, "close"))
        _closeAfterResponse = true;

    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &[name, value] : _response.headers)
        head += name + ": " + value + "\r\n";
    _chunkedOut = false;
    _bodyLimit = _response.cutAfterBodyBytes;
    if (!framedByHandler && !bodiless) {
        if (!_response.generator) {
            head += "Content-Length: " + QByteArray::number(_response.body.size()) + "\r\n";
        } else if (_response.generatedLength >= 0) {
            head += "Content-Length: " + QByteArray::number(_response.generatedLength) + "\r\n";
            if (_bodyLimit < 0 || _bodyLimit > _response.generatedLength)
                _bodyLimit = _response.generatedLength;
        } else {
            head += "Transfer-Encoding: chunked\r\n";
            _chunkedOut = true;
        }
    }
    if (_closeAfterResponse && !findHeader(_response.headers, "Connection"))
        head += "Connection: close\r\n";
    head += "\r\n";
    _socket->write(head);
    if (_headOnly) {
        finishResponse();
        return;
    }
    afterDelay(_response.delayBeforeBody, &HttpTestConnection::writeBody);
}

void HttpTestConnection::writeBody()
{
    _bodySent = 0;
    if (_response.generator) {
        _streaming = true;
        pump();
        return;
    }
    const qint64 cut = _response.cutAfterBodyBytes;
    _socket->write(cut >= 0 && cut < _response.body.size() ? _response.body.first(cut) : _response.body);
    if (cut >= 0)
        closeConnection();
    else
        finishResponse();
}

// Writes generated pieces while little waits in the socket; bytesWritten calls it again as that drains.
void HttpTestConnection::pump()
{
    _server->notePendingOutput(pendingOutput(_socket));
    while (_streaming && pendingOutput(_socket) < kPendingOutputLimit) {
        QByteArray piece = _response.generator();
        if (_bodyLimit >= 0 && _bodySent + piece.size() > _bodyLimit)
            piece = piece.first(_bodyLimit - _bodySent);
        if (piece.isEmpty()) {
            endStream();
            return;
        }
        if (_chunkedOut)
            _socket->write(QByteArray::number(piece.size(), 16) + "\r\n");
        _socket->write(piece);
        if (_chunkedOut)
            _socket->write("\r\n");
        _bodySent += piece.size();
        _server->notePendingOutput(pendingOutput(_socket));
        if (_bodyLimit >= 0 && _bodySent >= _bodyLimit) {
            endStream();
            return;
        }
    }
}

void HttpTestConnection::endStream()
{
    _streaming = false;
    const qint64 cut = _response.cutAfterBodyBytes;
    const qint64 length = _chunkedOut ? -1 : _response.generatedLength;
    // A cut, or a generator that ended before its length: the client must see the connection end, or it
    // would wait for the rest forever.
    if ((cut >= 0 && _bodySent >= cut) || (length >= 0 && _bodySent < length)) {
        closeConnection();
        return;
    }
    if (_chunkedOut)
        _socket->write("0\r\n\r\n");
    finishResponse();
}

void HttpTestConnection::finishResponse()
{
    _response = HttpResponse();
    _request = nullptr;
    if (_closeAfterResponse) {
        closeConnection();
        return;
    }
    _state = State::Head;
    queueProcessing();
}

// Answers a request the server cannot read and closes: what follows on the connection cannot be trusted.
void HttpTestConnection::fail(int status)
{
    _socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
        + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    closeConnection();
}

void HttpTestConnection::closeConnection()
{
    _streaming = false;
    _response.generator = {};
    _state = State::Closing;
    // Writes what is pending, then closes; may report the disconnect at once.
    _socket->disconnectFromHost();
}

void HttpTestConnection::disconnected()
{
    _state = State::Gone;
    _streaming = false;
    _response.generator = {};
    deleteLater();
}

HttpTestServer::HttpTestServer(QObject *parent)
    : HttpTestServer(Transport::Plain, parent)
{
}

HttpTestServer::HttpTestServer(Transport transport, QObject *parent)
    : QObject(parent)
    , _transport(transport)
    // The WebSocket server gets sockets whose TLS is already up, so it never encrypts itself.
    , _webSocketServer(new QWebSocketServer(QString(), QWebSocketServer::NonSecureMode, this))
{
    if (transport == Transport::Tls) {
        trustTestAuthority();
        auto *tlsServer = new QSslServer(this);
        tlsServer->setSslConfiguration(serverTlsConfiguration());
        // A TLS server hands a connection over only once its handshake is done, which newConnection
        // does not wait for.
        connect(tlsServer, &QTcpServer::pendingConnectionAvailable, this, &HttpTestServer::acceptConnections);
        _tcpServer = tlsServer;
    } else {
        _tcpServer = new QTcpServer(this);
        connect(_tcpServer, &QTcpServer::newConnection, this, &HttpTestServer::acceptConnections);
    }
    // The default backlog of 50 drops connection attempts when a test opens many at once.
    _tcpServer->setListenBacklogSize(512);
    if (!_tcpServer->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("HttpTestServer cannot listen: " + _tcpServer->errorString().toStdString());
    connect(_webSocketServer, &QWebSocketServer::newConnection, this, &HttpTestServer::acceptWebSocket);
}

QSslCertificate HttpTestServer::testAuthority()
{
    const QList<QSslCertificate> authority = QSslCertificate::fromData(readKitFile("ca.pem"), QSsl::Pem);
    if (authority.isEmpty())
        throw std::runtime_error("HttpTestServer: the kit's certificate authority is unreadable");
    return authority.first();
}

void HttpTestServer::trustTestAuthority()
{
    // Checked each time: a test that sets a default configuration of its own drops the authority.
    const QSslCertificate authority = testAuthority();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (configuration.caCertificates().contains(authority))
        return;
    configuration.addCaCertificate(authority);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

HttpTestServer::~HttpTestServer()
{
    // Connections point into the log and the routes, so they go first, while both are still here.
    delete std::exchange(_tcpServer, nullptr);
    while (!_connections.empty())
        delete *_connections.begin();
    delete std::exchange(_webSocketServer, nullptr);
}

quint16 HttpTestServer::port() const
{
    return _tcpServer->serverPort();
}

QString HttpTestServer::baseUrl() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(_transport == Transport::Tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port());
}

QUrl HttpTestServer::url(const QString &pathAndQuery) const
{
    return QUrl(baseUrl() + pathAndQuery);
}

QUrl HttpTestServer::webSocketUrl(const QString &path) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2")
                    .arg(_transport == Transport::Tls ? QStringLiteral("wss") : QStringLiteral("ws"))
                    .arg(port())
        + path);
}

void HttpTestServer::route(const QByteArray &method, const QString &path, Handler handler, RequestBody body)
{
    _routes.insert_or_assign({ method, path }, Route { std::move(handler), body });
}

void HttpTestServer::routeWebSocket(const QString &path, WebSocketHandler handler, UpgradeGate gate)
{
    _webSocketRoutes.insert_or_assign(path, WebSocketRoute { std::move(handler), std::move(gate) });
}

void HttpTestServer::acceptConnections()
{
    while (QTcpSocket *socket = _tcpServer->nextPendingConnection())
        _connections.insert(new HttpTestConnection(this, socket, ++_connectionCount));
}

void HttpTestServer::acceptWebSocket()
{
    while (QWebSocket *socket = _webSocketServer->nextPendingConnection()) {
        socket->setParent(_webSocketServer);
        connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
        const WebSocketRoute *route = findWebSocketRoute(socket->requestUrl().path(QUrl::FullyEncoded));
        const WebSocketHandler handler = route ? route->handler : WebSocketHandler();
        if (handler)
            handler(socket);
        else
            socket->close(); // its route went away during the handshake
    }
}

const HttpTestServer::Route *HttpTestServer::findRoute(const QByteArray &method, const QString &path) const
{
    const auto it = _routes.find({ method, path });
    return it == _routes.end() ? nullptr : &it->second;
}

const HttpTestServer::WebSocketRoute *HttpTestServer::findWebSocketRoute(const QString &path) const
{
    const auto it = _webSocketRoutes.find(path);
    return it == _webSocketRoutes.end() ? nullptr : &it->second;
}

void HttpTestServer::notePendingOutput(qint64 bytes)
{
    _peakPendingOutput = qMax(_peakPendingOutput, bytes);
}

HttpRequest &HttpTestServer::record(HttpRequest request)
{
    _requests.push_back(std::move(request));
    return _requests.back();
}

void HttpTestServer::handOver(QTcpSocket *socket)
{
    // The WebSocket server reads the handshake itself and keeps the socket; parented here, it goes when
    // the server goes, whatever the handshake's outcome.
    socket->setParent(_webSocketServer);
    socket->setReadBufferSize(0); // the WebSocket takes over this limit; its frames may be large
    _webSocketServer->handleConnection(socket);
}

} // namespace lagwarden::test
