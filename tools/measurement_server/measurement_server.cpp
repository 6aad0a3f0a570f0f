#include "measurement_server.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <queue>
#include <stdexcept>
#include <unordered_map>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QCryptographicHash>

namespace lagwarden {

namespace {

using SteadyClock = std::chrono::steady_clock;
using TimePoint = SteadyClock::time_point;

constexpr std::size_t bodyBufferBytes = 4 * 1024 * 1024;
constexpr std::size_t maxHeadBytes = 64 * 1024;
constexpr std::size_t readChunkBytes = 256 * 1024;
constexpr std::int64_t largestBody = std::int64_t(1) << 40;
// Bytes a rate-limited connection may move at once before it waits for its allowance.
constexpr std::int64_t rateBurstBytes = 64 * 1024;
constexpr std::uint64_t listenTag = 0;
constexpr std::uint64_t wakeTag = 1;

const char *statusText(int status)
{
    switch (status) {
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

std::string lower(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

std::int64_t parseCount(std::string_view text, std::int64_t fallback)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        return fallback;
    return value;
}

std::string queryValue(std::string_view query, std::string_view key)
{
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const std::size_t eq = pair.find('=');
        if (pair.substr(0, eq) == key)
            return eq == std::string_view::npos ? std::string() : std::string(pair.substr(eq + 1));
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return {};
}

std::string webSocketAccept(const std::string &key)
{
    const QByteArray digest = QCryptographicHash::hash(
        QByteArray::fromStdString(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"), QCryptographicHash::Sha1);
    return digest.toBase64().toStdString();
}

// The head of an unmasked, final frame of `length` payload bytes.
std::string webSocketFrameHead(int opcode, std::uint64_t length)
{
    std::string frame;
    frame.push_back(char(0x80 | opcode));
    if (length < 126) {
        frame.push_back(char(length));
    } else if (length < 65536) {
        frame.push_back(char(126));
        frame.push_back(char(length >> 8));
        frame.push_back(char(length & 0xff));
    } else {
        frame.push_back(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.push_back(char((length >> shift) & 0xff));
    }
    return frame;
}

std::string webSocketFrame(int opcode, std::string_view payload)
{
    return webSocketFrameHead(opcode, payload.size()).append(payload);
}

} // namespace

struct MeasurementServer::Shared {
    mutable std::mutex mutex;
    MeasurementServerSwitches switches;
    MeasurementServerLimits limits; // fixed before the workers start
    std::map<std::string, std::int64_t> requests;

    std::atomic<std::int64_t> connectionsAccepted { 0 };
    std::atomic<int> openConnections { 0 };
    std::atomic<std::int64_t> downloadBytesSent { 0 };
    std::atomic<std::int64_t> uploadBytesReceived { 0 };
    std::atomic<int> activeDownloads { 0 };
    std::atomic<int> activeUploads { 0 };
    std::atomic<int> peakDownloads { 0 };
    std::atomic<int> peakUploads { 0 };
    std::atomic<std::int64_t> webSocketMessages { 0 };
    std::atomic<std::int64_t> idleClosed { 0 };
    std::atomic<std::int64_t> acceptFailures { 0 };
    std::atomic<std::int64_t> peakWebSocketBacklogBytes { 0 };
    std::atomic<bool> stopping { false };
    // The echo worker's own, set once the others have ended: a thread that ends while the others still hold
    // every descriptor the process may have (a test that exhausts them) must not be the first to end.
    std::atomic<bool> echoesStopping { false };
    std::vector<int> wakeFds;

    // A WebSocket connection on its way from the worker that upgraded it to the echo worker: its descriptor,
    // the input read and not yet processed, and whether it answers nothing.
    struct EchoHandoff {
        int fd = -1;
        std::string input;
        bool silent = false;
    };
    std::mutex echoMutex;
    std::vector<EchoHandoff> echoHandoffs;
    int echoWakeFd = -1;

    std::vector<char> body = std::vector<char>(bodyBufferBytes);
    // What the misbehaving switches stream without end, each a whole number of its units, so that a body
    // taken from it round and round stays in step: WebSocket frames of 125 bytes, header lines of 1 KiB.
    std::vector<char> pingFrames = repeated(webSocketFrame(0x9, std::string(125, 'p')));
    std::vector<char> textFrames = repeated(webSocketFrame(0x1, std::string(125, 't')));
    std::vector<char> headerLines = repeated("X-Filler: " + std::string(1012, 'h') + "\r\n");

    Shared()
    {
        // Any content will do; a pattern rather than zeros, so nothing on the way can shortcut it.
        std::uint32_t state = 2463534242u;
        for (char &byte : body) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = char(state & 0xff);
        }
    }

    static std::vector<char> repeated(const std::string &unit)
    {
        std::vector<char> bytes;
        bytes.reserve(bodyBufferBytes);
        while (bytes.size() + unit.size() <= bodyBufferBytes)
            bytes.insert(bytes.end(), unit.begin(), unit.end());
        return bytes;
    }

    MeasurementServerSwitches snapshot() const
    {
        std::lock_guard lock(mutex);
        return switches;
    }

    void countRequest(const std::string &what)
    {
        std::lock_guard lock(mutex);
        ++requests[what];
    }

    template <typename T> static void raisePeak(std::atomic<T> &peak, T value)
    {
        T seen = peak.load();
        while (value > seen && !peak.compare_exchange_weak(seen, value)) { }
    }
};

namespace {

enum class Mode { head, uploadBody, sending, waiting, stalled, webSocket };

// An answer held back by the reply delay: its bytes (head and small body) and the static body after them.
struct Delayed {
    TimePoint due;
    std::string bytes;
    std::int64_t bodyBytes = 0;
    bool closeAfter = false;
    bool upgrade = false; // the WebSocket handshake: the connection turns into an echo after it
};

struct Connection {
    std::uint64_t id = 0;
    int fd = -1;
    Mode mode = Mode::head;
    std::uint32_t interest = 0;

    std::string in;
    std::size_t inPos = 0;
    std::string out;
    std::size_t outPos = 0;

    std::int64_t bodyLeft = 0; // static body bytes still to send for the current answer
    std::int64_t bodyOffset = 0;
    std::int64_t cutLeft = -1; // body bytes before a deliberate cut; -1 = none
    bool closeAfterOut = false;
    bool closeRequested = false; // the client asked for "Connection: close"
    bool countedDownload = false;
    bool countedUpload = false;

    // Upload body state.
    bool chunked = false;
    std::int64_t uploadLeft = 0; // bytes of the current chunk (or of the whole body without chunking)
    int chunkState = 0; // 0 size line, 1 data, 2 CRLF after data, 3 trailers

    // Rate limit: the allowance grows from rateStart at rate bytes per second.
    std::int64_t rate = 0;
    TimePoint rateStart;
    std::int64_t rateMoved = 0;
    bool rateBlocked = false;

    std::pair<std::string, std::string> pendingAnswer; // path and method of the upload being read

    std::deque<Delayed> delayed;
    std::int64_t delayedBytes = 0; // of the answers held back in `delayed`
    TimePoint lastActivity; // the last time a byte moved either way
    bool webSocket = false;
    bool webSocketSilent = false;
    std::int64_t echoes = 0; // text and binary messages the echo answered on this connection
    bool deaf = false; // reads nothing more from the client (a flood without end is under way)
    // Where static body bytes come from: the shared filler, or one of the misbehaving streams.
    const std::vector<char> *bodySource = nullptr;
};

// One thread of the stand-in. The workers with the listening socket accept connections and serve them; once a
// connection has become a WebSocket echo, its worker hands it to the echo worker (no listening socket), which
// serves echoes only: an echo on a worker busy with transfers would wait behind their work, and its answers
// must measure the link, not the stand-in.
class Worker {
public:
    // `listenFd` < 0: the echo worker.
    // Made before its thread starts, so that every descriptor of the server is open once start() returns.
    Worker(MeasurementServer::Shared &shared, int listenFd, int wakeFd)
        : _shared(shared)
        , _listenFd(listenFd)
        , _wakeFd(wakeFd)
    {
        _epoll = epoll_create1(EPOLL_CLOEXEC);
        epoll_event listenEvent {};
        listenEvent.events = EPOLLIN | EPOLLEXCLUSIVE;
        listenEvent.data.u64 = listenTag;
        if (_listenFd >= 0)
            epoll_ctl(_epoll, EPOLL_CTL_ADD, _listenFd, &listenEvent);
        epoll_event wakeEvent {};
        wakeEvent.events = EPOLLIN;
        wakeEvent.data.u64 = wakeTag;
        epoll_ctl(_epoll, EPOLL_CTL_ADD, _wakeFd, &wakeEvent);
    }

    void run()
    {
        epoll_event events[128];
        while (!(_servesEchoes() ? _shared.echoesStopping : _shared.stopping).load()) {
            const int ready = epoll_wait(_epoll, events, 128, _timeoutMs());
            for (int i = 0; i < ready; ++i) {
                const std::uint64_t tag = events[i].data.u64;
                if (tag == listenTag)
                    _accept();
                else if (tag == wakeTag)
                    _adoptEchoes();
                else
                    _onEvent(tag, events[i].events);
            }
            _handOverEchoes();
            _runTimers();
            _resumeListening();
            _closeIdle();
            _graveyard.clear();
        }
        for (auto &[id, connection] : _connections)
            _release(*connection);
        _connections.clear();
        ::close(_epoll);
    }

private:
    bool _servesEchoes() const { return _listenFd < 0; }

    // Between turns, with nothing of the connection up the stack: an echo whose handshake and answers are all
    // out moves to the echo worker; one with answers still queued moves in a later turn.
    void _handOverEchoes()
    {
        if (_servesEchoes() || _upgraded.empty())
            return;
        std::vector<MeasurementServer::Shared::EchoHandoff> handoffs;
        std::erase_if(_upgraded, [this, &handoffs](std::uint64_t id) {
            Connection *connection = _find(id);
            if (!connection)
                return true;
            if (connection->outPos < connection->out.size() || !connection->delayed.empty())
                return false;
            epoll_ctl(_epoll, EPOLL_CTL_DEL, connection->fd, nullptr);
            handoffs.push_back(
                { connection->fd, connection->in.substr(connection->inPos), connection->webSocketSilent });
            // Not closed: the descriptor lives on in the echo worker.
            _graveyard.push_back(std::move(_connections[id]));
            _connections.erase(id);
            return true;
        });
        if (handoffs.empty())
            return;
        {
            std::lock_guard lock(_shared.echoMutex);
            for (auto &handoff : handoffs)
                _shared.echoHandoffs.push_back(std::move(handoff));
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(_shared.echoWakeFd, &one, sizeof one);
    }

    void _adoptEchoes()
    {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = ::read(_wakeFd, &count, sizeof count);
        if (!_servesEchoes())
            return;
        std::vector<MeasurementServer::Shared::EchoHandoff> handoffs;
        {
            std::lock_guard lock(_shared.echoMutex);
            handoffs.swap(_shared.echoHandoffs);
        }
        for (auto &handoff : handoffs) {
            auto connection = std::make_unique<Connection>();
            connection->id = _nextId++;
            connection->fd = handoff.fd;
            connection->mode = Mode::webSocket;
            connection->webSocket = true;
            connection->webSocketSilent = handoff.silent;
            connection->in = std::move(handoff.input);
            connection->lastActivity = SteadyClock::now();
            connection->interest = EPOLLIN | EPOLLRDHUP;
            epoll_event event {};
            event.events = connection->interest;
            event.data.u64 = connection->id;
            Connection &adopted = *connection;
            _connections[adopted.id] = std::move(connection);
            epoll_ctl(_epoll, EPOLL_CTL_ADD, adopted.fd, &event);
            // Frames that came with the handshake are answered now.
            if (_process(adopted))
                _updateInterest(adopted);
        }
    }

    int _timeoutMs() const
    {
        TimePoint next = SteadyClock::now() + std::chrono::seconds(1);
        if (!_timers.empty())
            next = std::min(next, _timers.top().first);
        if (_listenPaused)
            next = std::min(next, _listenResumeAt);
        if (_limits.idleTimeoutMs > 0)
            next = std::min(next, _nextIdleSweep);
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - SteadyClock::now());
        return int(std::clamp<std::int64_t>(wait.count(), 0, 1000));
    }

    // Closes the connections that moved nothing for the idle time-out. A sweep every quarter of it: a
    // connection goes within 1.25 time-outs of its last byte.
    void _closeIdle()
    {
        if (_limits.idleTimeoutMs <= 0)
            return;
        const TimePoint now = SteadyClock::now();
        if (now < _nextIdleSweep)
            return;
        const auto timeout = std::chrono::milliseconds(_limits.idleTimeoutMs);
        _nextIdleSweep = now + std::max(std::chrono::milliseconds(5), timeout / 4);
        std::vector<std::uint64_t> idle;
        for (const auto &[id, connection] : _connections) {
            if (now - connection->lastActivity >= timeout)
                idle.push_back(id);
        }
        for (const std::uint64_t id : idle) {
            if (Connection *connection = _find(id)) {
                _shared.idleClosed.fetch_add(1);
                _close(*connection);
            }
        }
    }

    // Out of descriptors, the listening socket stays readable, and every wake-up would fail again at once:
    // the listener leaves the epoll set for a while instead.
    void _pauseListening()
    {
        if (_listenPaused)
            return;
        epoll_ctl(_epoll, EPOLL_CTL_DEL, _listenFd, nullptr);
        _listenPaused = true;
        _listenResumeAt = SteadyClock::now() + std::chrono::milliseconds(std::max(_limits.acceptBackoffMs, 1));
    }

    void _resumeListening()
    {
        if (!_listenPaused || SteadyClock::now() < _listenResumeAt)
            return;
        _listenPaused = false;
        epoll_event listenEvent {};
        listenEvent.events = EPOLLIN | EPOLLEXCLUSIVE;
        listenEvent.data.u64 = listenTag;
        epoll_ctl(_epoll, EPOLL_CTL_ADD, _listenFd, &listenEvent);
    }

    // Echo bytes queued for a WebSocket client and not yet taken by it.
    static std::int64_t _backlog(const Connection &connection)
    {
        return std::int64_t(connection.out.size() - connection.outPos) + connection.delayedBytes;
    }
    bool _backlogFull(const Connection &connection) const
    {
        return connection.mode == Mode::webSocket && _backlog(connection) > _limits.webSocketBacklogBytes;
    }

    void _runTimers()
    {
        const TimePoint now = SteadyClock::now();
        while (!_timers.empty() && _timers.top().first <= now) {
            const std::uint64_t id = _timers.top().second;
            _timers.pop();
            if (Connection *connection = _find(id))
                _kick(*connection);
        }
    }

    void _schedule(Connection &connection, TimePoint due) { _timers.emplace(due, connection.id); }

    Connection *_find(std::uint64_t id)
    {
        const auto it = _connections.find(id);
        return it == _connections.end() ? nullptr : it->second.get();
    }

    void _accept()
    {
        for (;;) {
            const int fd = accept4(_listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    _shared.acceptFailures.fetch_add(1);
                    _pauseListening();
                }
                return;
            }
            const int one = 1;
            // Echoes and probe answers are tiny: never let them wait for Nagle.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            auto connection = std::make_unique<Connection>();
            connection->id = _nextId++;
            connection->fd = fd;
            connection->lastActivity = SteadyClock::now();
            _shared.connectionsAccepted.fetch_add(1);
            _shared.openConnections.fetch_add(1);
            connection->interest = EPOLLIN | EPOLLRDHUP;
            epoll_event event {};
            event.events = connection->interest;
            event.data.u64 = connection->id;
            const std::uint64_t id = connection->id;
            _connections[id] = std::move(connection);
            epoll_ctl(_epoll, EPOLL_CTL_ADD, fd, &event);
        }
    }

    void _onEvent(std::uint64_t id, std::uint32_t events)
    {
        Connection *connection = _find(id);
        if (!connection)
            return;
        if (events & (EPOLLERR | EPOLLHUP)) {
            _close(*connection);
            return;
        }
        if ((events & EPOLLRDHUP) && !(events & EPOLLIN) && !(connection->interest & EPOLLIN)) {
            // The client went away while we held its answer back.
            _close(*connection);
            return;
        }
        if (events & EPOLLOUT) {
            if (!_write(*connection))
                return;
            // The client took echoes: frames left unread while its backlog was full go on now.
            if (connection->mode == Mode::webSocket && !_backlogFull(*connection)
                && connection->inPos < connection->in.size() && !_process(*connection))
                return;
        }
        if (events & EPOLLIN) {
            if (!_read(*connection))
                return;
        }
        _updateInterest(*connection);
    }

    // A timer fired: release held-back answers that are due and resume a rate-limited transfer.
    void _kick(Connection &connection)
    {
        connection.rateBlocked = false;
        if (!_flushDelayed(connection))
            return;
        if (!_write(connection))
            return;
        if (connection.mode == Mode::uploadBody && !_process(connection))
            return;
        _updateInterest(connection);
    }

    bool _read(Connection &connection)
    {
        for (int round = 0; round < 16; ++round) {
            if (connection.mode == Mode::uploadBody && !connection.chunked
                && connection.inPos == connection.in.size()) {
                // The common upload case: read straight into scratch space and drop it.
                std::int64_t want = std::min<std::int64_t>(connection.uploadLeft, std::int64_t(sizeof _scratch));
                want = std::min(want, _allowance(connection));
                if (want <= 0)
                    return _process(connection);
                const ssize_t got = ::recv(connection.fd, _scratch, std::size_t(want), 0);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                    _close(connection);
                    return false;
                }
                if (got < 0)
                    return true;
                connection.lastActivity = SteadyClock::now();
                connection.uploadLeft -= got;
                connection.rateMoved += got;
                _shared.uploadBytesReceived.fetch_add(got);
                if (!_process(connection))
                    return false;
                continue;
            }
            if (connection.mode != Mode::head && connection.mode != Mode::uploadBody
                && connection.mode != Mode::webSocket)
                return true;
            if (_backlogFull(connection) || connection.deaf)
                return true;
            const std::size_t old = connection.in.size();
            connection.in.resize(old + readChunkBytes);
            const ssize_t got = ::recv(connection.fd, connection.in.data() + old, readChunkBytes, 0);
            connection.in.resize(old + std::size_t(std::max<ssize_t>(got, 0)));
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                _close(connection);
                return false;
            }
            if (got < 0)
                return true;
            connection.lastActivity = SteadyClock::now();
            if (!_process(connection))
                return false;
            if (std::size_t(got) < readChunkBytes)
                return true;
        }
        return true;
    }

    // Works through the buffered input as far as the connection's state allows.
    bool _process(Connection &connection)
    {
        for (;;) {
            switch (connection.mode) {
            case Mode::head: {
                const std::size_t end = connection.in.find("\r\n\r\n", connection.inPos);
                if (end == std::string::npos) {
                    if (connection.in.size() - connection.inPos > maxHeadBytes) {
                        _close(connection);
                        return false;
                    }
                    _compact(connection);
                    return true;
                }
                const std::string head = connection.in.substr(connection.inPos, end - connection.inPos);
                connection.inPos = end + 4;
                if (!_handleRequest(connection, head))
                    return false;
                break;
            }
            case Mode::uploadBody:
                if (!_consumeUpload(connection))
                    return false;
                if (connection.mode == Mode::uploadBody) {
                    _compact(connection);
                    return true;
                }
                break;
            case Mode::webSocket:
                return _consumeFrames(connection);
            default:
                _compact(connection);
                return true;
            }
        }
    }

    void _compact(Connection &connection)
    {
        if (connection.inPos == 0)
            return;
        connection.in.erase(0, connection.inPos);
        connection.inPos = 0;
    }

    bool _handleRequest(Connection &connection, const std::string &head)
    {
        const std::size_t lineEnd = head.find("\r\n");
        const std::string_view requestLine = std::string_view(head).substr(0, lineEnd);
        const std::size_t space1 = requestLine.find(' ');
        const std::size_t space2 = requestLine.rfind(' ');
        if (space1 == std::string_view::npos || space2 == space1) {
            _respond(connection, 400, "", 0, true, 0);
            return true;
        }
        const std::string method(requestLine.substr(0, space1));
        const std::string_view target = requestLine.substr(space1 + 1, space2 - space1 - 1);
        const std::size_t question = target.find('?');
        const std::string path(target.substr(0, question));
        const std::string_view query = question == std::string_view::npos ? "" : target.substr(question + 1);

        std::int64_t contentLength = 0;
        bool chunked = false;
        bool upgrade = false;
        std::string webSocketKey;
        connection.closeRequested = false;
        std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
        while (pos < head.size()) {
            std::size_t next = head.find("\r\n", pos);
            if (next == std::string::npos)
                next = head.size();
            const std::string_view line = std::string_view(head).substr(pos, next - pos);
            pos = next + 2;
            const std::size_t colon = line.find(':');
            if (colon == std::string_view::npos)
                continue;
            const std::string name = lower(trim(line.substr(0, colon)));
            const std::string_view value = trim(line.substr(colon + 1));
            if (name == "content-length")
                contentLength = parseCount(value, 0);
            else if (name == "transfer-encoding")
                chunked = lower(value).find("chunked") != std::string::npos;
            else if (name == "connection")
                connection.closeRequested = lower(value).find("close") != std::string::npos;
            else if (name == "upgrade")
                upgrade = lower(value) == "websocket";
            else if (name == "sec-websocket-key")
                webSocketKey = std::string(value);
        }

        _shared.countRequest(method + " " + path);
        const MeasurementServerSwitches switches = _shared.snapshot();
        const bool underLoad = _shared.activeDownloads.load() + _shared.activeUploads.load() > 0;
        int delayMs = switches.replyDelayMs;

        // The body of an upload is taken first, also when the answer is a refusal or never comes.
        if (method == "POST" || method == "PUT" || contentLength > 0 || chunked) {
            connection.chunked = chunked;
            connection.chunkState = 0;
            connection.uploadLeft = chunked ? 0 : contentLength;
            connection.rate = switches.rateLimitBytesPerSecond;
            connection.rateStart = SteadyClock::now();
            connection.rateMoved = 0;
            if (path == "/__up" && !connection.countedUpload) {
                connection.countedUpload = true;
                _shared.raisePeak(_shared.peakUploads, _shared.activeUploads.fetch_add(1) + 1);
            }
            connection.mode = Mode::uploadBody;
            connection.pendingAnswer = { path, method };
            return true;
        }

        if (switches.stalls.count(path) && path != "/__ws") {
            connection.mode = Mode::stalled;
            return true;
        }
        if (const auto refusal = switches.refusals.find(path); refusal != switches.refusals.end()) {
            _respond(connection, refusal->second, "", 0, path == "/__ws" || connection.closeRequested, delayMs);
            return true;
        }

        if (path == "/__geo" && switches.geoHeadWithoutEnd) {
            connection.bodySource = &_shared.headerLines;
            connection.bodyOffset = 0;
            _queue(connection, "HTTP/1.1 200 OK\r\n", largestBody, false, delayMs, false);
            connection.deaf = true;
            return true;
        }
        if (path == "/__geo" && (method == "GET" || method == "HEAD") && switches.geoFillerBytes > 0) {
            const std::int64_t bytes = method == "HEAD" ? 0 : switches.geoFillerBytes;
            _respond(connection, 200, "", bytes, connection.closeRequested, delayMs,
                "Content-Type: application/json\r\n", switches.geoFillerBytes);
            return true;
        }
        if (path == "/__geo" && (method == "GET" || method == "HEAD")) {
            const std::string &body = switches.geoBody;
            _respond(connection, 200, method == "HEAD" ? "" : body, 0, connection.closeRequested, delayMs,
                "Content-Type: application/json\r\n", std::int64_t(body.size()));
            return true;
        }
        if (path == "/__down" && (method == "GET" || method == "HEAD")) {
            const std::int64_t bytes = std::min(parseCount(queryValue(query, "bytes"), 0), largestBody);
            if (method == "HEAD") {
                _respond(connection, 200, "", 0, connection.closeRequested,
                    delayMs + (underLoad ? switches.loadDelayMs : 0), "Content-Type: application/octet-stream\r\n",
                    bytes);
                return true;
            }
            connection.rate = switches.rateLimitBytesPerSecond;
            connection.rateMoved = 0;
            connection.cutLeft = switches.cutAfterBytes;
            _respond(connection, 200, "", bytes, connection.closeRequested, delayMs,
                "Content-Type: application/octet-stream\r\n", bytes);
            return true;
        }
        if (path == "/__ws" && upgrade && !webSocketKey.empty()) {
            connection.webSocketSilent = switches.stalls.count(path) > 0;
            const std::string answer
                = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: "
                + webSocketAccept(webSocketKey) + "\r\n\r\n";
            _queue(connection, answer, 0, false, delayMs, true);
            return true;
        }
        _respond(connection, 404, "", 0, connection.closeRequested, delayMs);
        return true;
    }

    // The upload body has been taken: answer it.
    void _answerUpload(Connection &connection)
    {
        const auto [path, method] = connection.pendingAnswer;
        if (connection.countedUpload) {
            connection.countedUpload = false;
            _shared.activeUploads.fetch_sub(1);
        }
        const MeasurementServerSwitches switches = _shared.snapshot();
        if (switches.stalls.count(path)) {
            connection.mode = Mode::stalled;
            return;
        }
        int status = 404;
        if (const auto refusal = switches.refusals.find(path); refusal != switches.refusals.end())
            status = refusal->second;
        else if (path == "/__up")
            status = 200;
        connection.mode = Mode::head;
        _respond(connection, status, "", 0, connection.closeRequested, switches.replyDelayMs);
    }

    bool _consumeUpload(Connection &connection)
    {
        while (connection.mode == Mode::uploadBody) {
            const std::size_t available = connection.in.size() - connection.inPos;
            if (!connection.chunked || connection.chunkState == 1) {
                const std::int64_t take = std::min<std::int64_t>(connection.uploadLeft, std::int64_t(available));
                connection.inPos += std::size_t(take);
                connection.uploadLeft -= take;
                connection.rateMoved += take;
                _shared.uploadBytesReceived.fetch_add(take);
                if (connection.uploadLeft > 0)
                    return true;
                if (!connection.chunked) {
                    _answerUpload(connection);
                    return true;
                }
                connection.chunkState = 2;
                continue;
            }
            // Chunked: size line, data (above), CRLF, and trailers after the last (empty) chunk.
            const std::size_t lineEnd = connection.in.find("\r\n", connection.inPos);
            if (lineEnd == std::string::npos) {
                if (available > maxHeadBytes) {
                    _close(connection);
                    return false;
                }
                return true;
            }
            const std::string_view line
                = std::string_view(connection.in).substr(connection.inPos, lineEnd - connection.inPos);
            connection.inPos = lineEnd + 2;
            if (connection.chunkState == 2) {
                connection.chunkState = 0;
            } else if (connection.chunkState == 0) {
                std::int64_t size = 0;
                const std::string_view digits = line.substr(0, line.find(';'));
                const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
                if (error != std::errc() || size < 0) {
                    _close(connection);
                    return false;
                }
                connection.uploadLeft = size;
                connection.chunkState = size == 0 ? 3 : 1;
            } else if (line.empty()) {
                _answerUpload(connection);
            }
        }
        return true;
    }

    bool _consumeFrames(Connection &connection)
    {
        for (;;) {
            // Frames wait in the input while the client leaves its echoes untaken; no more is read meanwhile.
            if (_backlogFull(connection))
                break;
            const std::string_view data = std::string_view(connection.in).substr(connection.inPos);
            if (data.size() < 2)
                break;
            const int opcode = data[0] & 0x0f;
            const bool masked = data[1] & 0x80;
            std::uint64_t length = data[1] & 0x7f;
            std::size_t offset = 2;
            if (length == 126) {
                if (data.size() < 4)
                    break;
                length = (std::uint64_t(std::uint8_t(data[2])) << 8) | std::uint8_t(data[3]);
                offset = 4;
            } else if (length == 127) {
                if (data.size() < 10)
                    break;
                length = 0;
                for (int i = 0; i < 8; ++i)
                    length = (length << 8) | std::uint8_t(data[2 + i]);
                offset = 10;
            }
            if (length > maxHeadBytes) {
                _close(connection);
                return false;
            }
            const std::size_t maskOffset = offset;
            if (masked)
                offset += 4;
            if (data.size() < offset + length)
                break;
            std::string payload(data.substr(offset, length));
            if (masked) {
                for (std::size_t i = 0; i < payload.size(); ++i)
                    payload[i] = char(payload[i] ^ data[maskOffset + (i % 4)]);
            }
            connection.inPos += offset + length;
            if (opcode == 0x8) {
                _queue(connection, webSocketFrame(0x8, payload.substr(0, 2)), 0, true, 0, false);
                return true;
            }
            if (opcode == 0x9) {
                _queue(connection, webSocketFrame(0xA, payload), 0, false, 0, false);
            } else if (opcode == 0x1 || opcode == 0x2 || opcode == 0x0) {
                _shared.webSocketMessages.fetch_add(1);
                if (connection.webSocketSilent)
                    continue;
                const MeasurementServerSwitches switches = _shared.snapshot();
                if (switches.webSocketFlood != MeasurementServerSwitches::Flood::none) {
                    connection.bodySource = switches.webSocketFlood == MeasurementServerSwitches::Flood::pings
                        ? &_shared.pingFrames
                        : &_shared.textFrames;
                    connection.bodyOffset = 0;
                    connection.deaf = true;
                    connection.inPos = connection.in.size();
                    _queue(connection, std::string(), largestBody, false, 0, false);
                    break;
                }
                if (switches.webSocketFrameBytes > 0) {
                    _queue(connection, webSocketFrameHead(0x2, std::uint64_t(switches.webSocketFrameBytes)),
                        switches.webSocketFrameBytes, false, switches.replyDelayMs, false);
                    continue;
                }
                const bool underLoad = _shared.activeDownloads.load() + _shared.activeUploads.load() > 0;
                const int firstDelayMs = connection.echoes++ == 0 ? switches.firstEchoDelayMs : 0;
                _queue(connection, webSocketFrame(0x1, payload), 0, false,
                    switches.replyDelayMs + (underLoad ? switches.loadDelayMs : 0) + firstDelayMs, false);
            }
        }
        _compact(connection);
        return true;
    }

    void _respond(Connection &connection, int status, const std::string &body, std::int64_t staticBody, bool closeAfter,
        int delayMs, const char *extraHeaders = "", std::int64_t contentLength = -1)
    {
        std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) + "\r\n";
        answer += extraHeaders;
        answer += "Content-Length: " + std::to_string(contentLength >= 0 ? contentLength : std::int64_t(body.size()))
            + "\r\n";
        answer += closeAfter ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
        answer += body;
        _queue(connection, std::move(answer), staticBody, closeAfter, delayMs, false);
    }

    void _queue(
        Connection &connection, std::string bytes, std::int64_t staticBody, bool closeAfter, int delayMs, bool upgrade)
    {
        Delayed item { SteadyClock::now() + std::chrono::milliseconds(std::max(delayMs, 0)), std::move(bytes),
            staticBody, closeAfter, upgrade };
        if (connection.mode != Mode::webSocket)
            connection.mode = Mode::waiting;
        const TimePoint due = item.due;
        connection.delayedBytes += std::int64_t(item.bytes.size());
        connection.delayed.push_back(std::move(item));
        if (connection.mode == Mode::webSocket)
            _shared.raisePeak(_shared.peakWebSocketBacklogBytes, _backlog(connection));
        if (delayMs > 0)
            _schedule(connection, due);
        else
            _flushDelayed(connection);
    }

    // Moves the answers that are due (in order) to the output; starts the body of an HTTP answer.
    bool _flushDelayed(Connection &connection)
    {
        const TimePoint now = SteadyClock::now();
        while (!connection.delayed.empty() && connection.delayed.front().due <= now) {
            // An HTTP answer's body must be out before the next answer starts.
            if (connection.bodyLeft > 0)
                break;
            Delayed item = std::move(connection.delayed.front());
            connection.delayed.pop_front();
            connection.delayedBytes -= std::int64_t(item.bytes.size());
            connection.out.append(item.bytes);
            connection.closeAfterOut = connection.closeAfterOut || item.closeAfter;
            if (item.upgrade)
                connection.webSocket = true;
            if (connection.mode != Mode::webSocket)
                connection.mode = Mode::sending;
            if (item.bodyBytes > 0) {
                connection.bodyLeft = item.bodyBytes;
                connection.rateStart = now;
                connection.rateMoved = 0;
                if (!connection.countedDownload) {
                    connection.countedDownload = true;
                    _shared.raisePeak(_shared.peakDownloads, _shared.activeDownloads.fetch_add(1) + 1);
                }
            }
        }
        return _write(connection);
    }

    std::int64_t _allowance(Connection &connection)
    {
        if (connection.rate <= 0)
            return std::numeric_limits<std::int64_t>::max();
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - connection.rateStart).count();
        const std::int64_t allowed
            = std::int64_t(seconds * double(connection.rate)) + rateBurstBytes - connection.rateMoved;
        // Below a quarter of the burst the connection waits for its allowance to grow: moving a few bytes
        // at a time would keep the worker busy and starve its other connections.
        if (allowed >= rateBurstBytes / 4)
            return allowed;
        if (!connection.rateBlocked) {
            connection.rateBlocked = true;
            const double wait = double(rateBurstBytes / 4 - allowed) / double(connection.rate);
            _schedule(connection, SteadyClock::now() + std::chrono::microseconds(std::int64_t(wait * 1e6) + 1));
        }
        return 0;
    }

    // Writes what it can; false when the connection was closed.
    bool _write(Connection &connection)
    {
        for (;;) {
            const std::size_t small = connection.out.size() - connection.outPos;
            std::int64_t body = connection.bodyLeft;
            if (connection.cutLeft >= 0)
                body = std::min(body, connection.cutLeft);
            const std::vector<char> &source = connection.bodySource ? *connection.bodySource : _shared.body;
            if (body > 0) {
                body = std::min(body, _allowance(connection));
                body = std::min<std::int64_t>(body, std::int64_t(source.size()) - connection.bodyOffset);
            }
            if (small == 0 && body <= 0)
                break;
            iovec parts[2];
            int count = 0;
            if (small > 0)
                parts[count++] = { connection.out.data() + connection.outPos, small };
            if (body > 0)
                parts[count++] = { const_cast<char *>(source.data()) + connection.bodyOffset, std::size_t(body) };
            msghdr message {};
            message.msg_iov = parts;
            message.msg_iovlen = std::size_t(count);
            const ssize_t sent = ::sendmsg(connection.fd, &message, MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EAGAIN || errno == EINTR)
                    return true;
                _close(connection);
                return false;
            }
            if (sent > 0)
                connection.lastActivity = SteadyClock::now();
            std::size_t left = std::size_t(sent);
            const std::size_t fromSmall = std::min(left, small);
            connection.outPos += fromSmall;
            left -= fromSmall;
            if (connection.outPos == connection.out.size()) {
                connection.out.clear();
                connection.outPos = 0;
            }
            if (left > 0) {
                connection.bodyLeft -= std::int64_t(left);
                connection.bodyOffset = (connection.bodyOffset + std::int64_t(left)) % std::int64_t(source.size());
                connection.rateMoved += std::int64_t(left);
                if (connection.cutLeft >= 0)
                    connection.cutLeft -= std::int64_t(left);
                _shared.downloadBytesSent.fetch_add(std::int64_t(left));
            }
            if (connection.rateBlocked)
                return true;
        }
        if (connection.cutLeft == 0 && connection.bodyLeft > 0) {
            // The deliberate cut in the middle of a body.
            _close(connection);
            return false;
        }
        if (connection.bodyLeft > 0 || connection.outPos < connection.out.size())
            return true;
        // The answer is out.
        if (connection.countedDownload) {
            connection.countedDownload = false;
            _shared.activeDownloads.fetch_sub(1);
        }
        if (connection.closeAfterOut && connection.delayed.empty()) {
            _close(connection);
            return false;
        }
        if (connection.mode == Mode::sending && connection.delayed.empty()) {
            connection.mode = connection.webSocket ? Mode::webSocket : Mode::head;
            if (connection.webSocket && !_servesEchoes())
                _upgraded.push_back(connection.id);
            connection.cutLeft = -1;
            return _process(connection);
        }
        if (!connection.delayed.empty() && connection.delayed.front().due <= SteadyClock::now())
            return _flushDelayed(connection);
        return true;
    }

    void _updateInterest(Connection &connection)
    {
        std::uint32_t wanted = EPOLLRDHUP;
        const bool output = connection.outPos < connection.out.size() || connection.bodyLeft > 0;
        if (output && !connection.rateBlocked)
            wanted |= EPOLLOUT;
        if (!output && !connection.rateBlocked
            && (connection.mode == Mode::head || connection.mode == Mode::uploadBody))
            wanted |= EPOLLIN;
        if (connection.mode == Mode::webSocket && !_backlogFull(connection) && !connection.deaf)
            wanted |= EPOLLIN;
        if (wanted == connection.interest)
            return;
        connection.interest = wanted;
        epoll_event event {};
        event.events = wanted;
        event.data.u64 = connection.id;
        epoll_ctl(_epoll, EPOLL_CTL_MOD, connection.fd, &event);
    }

    void _release(Connection &connection)
    {
        if (connection.countedDownload)
            _shared.activeDownloads.fetch_sub(1);
        if (connection.countedUpload)
            _shared.activeUploads.fetch_sub(1);
        connection.countedDownload = connection.countedUpload = false;
        _shared.openConnections.fetch_sub(1);
        ::close(connection.fd);
    }

    void _close(Connection &connection)
    {
        _release(connection);
        // Closing the descriptor removes it from the epoll set. The object lives until the end of this turn of
        // the loop, as callers up the stack still hold a reference to it.
        _graveyard.push_back(std::move(_connections[connection.id]));
        _connections.erase(connection.id);
    }

    MeasurementServer::Shared &_shared;
    const MeasurementServerLimits _limits = _shared.limits;
    int _listenFd;
    int _wakeFd;
    int _epoll = -1;
    bool _listenPaused = false;
    TimePoint _listenResumeAt;
    TimePoint _nextIdleSweep = SteadyClock::now();
    std::uint64_t _nextId = 2;
    std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> _connections;
    std::vector<std::unique_ptr<Connection>> _graveyard;
    std::vector<std::uint64_t> _upgraded; // WebSocket connections to hand to the echo worker
    std::priority_queue<std::pair<TimePoint, std::uint64_t>, std::vector<std::pair<TimePoint, std::uint64_t>>,
        std::greater<>>
        _timers;
    char _scratch[readChunkBytes];
};

} // namespace

MeasurementServer::MeasurementServer(MeasurementServerSwitches switches, MeasurementServerLimits limits)
    : _shared(std::make_shared<Shared>())
{
    _shared->switches = std::move(switches);
    _shared->limits = limits;
}

MeasurementServer::~MeasurementServer()
{
    stop();
}

void MeasurementServer::start(const std::string &address, int port, int threads)
{
    if (!_threads.empty())
        return;
    sockaddr_storage storage {};
    socklen_t length = 0;
    int family = AF_INET;
    if (auto *v4 = reinterpret_cast<sockaddr_in *>(&storage); inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(std::uint16_t(port));
        length = sizeof(sockaddr_in);
    } else if (auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
               inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(std::uint16_t(port));
        length = sizeof(sockaddr_in6);
        family = AF_INET6;
    } else {
        throw std::runtime_error("not an IP address: " + address);
    }
    _listenFd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(_listenFd, reinterpret_cast<sockaddr *>(&storage), length) != 0 || ::listen(_listenFd, 512) != 0) {
        const std::string reason = std::strerror(errno);
        ::close(_listenFd);
        _listenFd = -1;
        throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(port) + ": " + reason);
    }
    sockaddr_storage bound {};
    socklen_t boundLength = sizeof bound;
    getsockname(_listenFd, reinterpret_cast<sockaddr *>(&bound), &boundLength);
    _port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in *>(&bound)->sin_port
                                    : reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port);
    _address = address;
    _shared->stopping = false;
    _shared->echoesStopping = false;
    // The echo worker (no listening socket) first, so it is there before any connection is upgraded.
    for (int i = 0; i <= std::max(threads, 1); ++i) {
        const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        _shared->wakeFds.push_back(wake);
        const int listenFd = i == 0 ? -1 : _listenFd;
        if (i == 0)
            _shared->echoWakeFd = wake;
        auto worker = std::make_shared<Worker>(*_shared, listenFd, wake);
        _threads.emplace_back([shared = _shared, worker] { worker->run(); });
    }
}

void MeasurementServer::stop()
{
    if (_threads.empty())
        return;
    const auto wake = [](int fd) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
    };
    // The workers that accept first, and the echo worker (the first thread) once they have closed their
    // connections.
    _shared->stopping = true;
    for (std::size_t i = 1; i < _threads.size(); ++i)
        wake(_shared->wakeFds[i]);
    for (std::size_t i = 1; i < _threads.size(); ++i)
        _threads[i].join();
    _shared->echoesStopping = true;
    wake(_shared->wakeFds[0]);
    _threads[0].join();
    _threads.clear();
    for (int wake : _shared->wakeFds)
        ::close(wake);
    _shared->wakeFds.clear();
    _shared->echoWakeFd = -1;
    // Echoes handed over after the echo worker had ended.
    for (const auto &handoff : _shared->echoHandoffs) {
        ::close(handoff.fd);
        _shared->openConnections.fetch_sub(1);
    }
    _shared->echoHandoffs.clear();
    ::close(_listenFd);
    _listenFd = -1;
}

std::string MeasurementServer::baseUrl() const
{
    const bool v6 = _address.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + _address + "]" : _address) + ":" + std::to_string(_port);
}

MeasurementServerSwitches MeasurementServer::switches() const
{
    return _shared->snapshot();
}

void MeasurementServer::setSwitches(MeasurementServerSwitches switches)
{
    std::lock_guard lock(_shared->mutex);
    _shared->switches = std::move(switches);
}

void MeasurementServer::setRefusal(const std::string &path, int status)
{
    std::lock_guard lock(_shared->mutex);
    if (status == 0)
        _shared->switches.refusals.erase(path);
    else
        _shared->switches.refusals[path] = status;
}

void MeasurementServer::setReplyDelayMs(int delayMs)
{
    std::lock_guard lock(_shared->mutex);
    _shared->switches.replyDelayMs = delayMs;
}

void MeasurementServer::setLoadDelayMs(int delayMs)
{
    std::lock_guard lock(_shared->mutex);
    _shared->switches.loadDelayMs = delayMs;
}

MeasurementServerCounters MeasurementServer::counters() const
{
    MeasurementServerCounters counters;
    counters.connectionsAccepted = _shared->connectionsAccepted.load();
    counters.openConnections = _shared->openConnections.load();
    counters.downloadBytesSent = _shared->downloadBytesSent.load();
    counters.uploadBytesReceived = _shared->uploadBytesReceived.load();
    counters.peakDownloads = _shared->peakDownloads.load();
    counters.peakUploads = _shared->peakUploads.load();
    counters.webSocketMessages = _shared->webSocketMessages.load();
    counters.idleClosed = _shared->idleClosed.load();
    counters.acceptFailures = _shared->acceptFailures.load();
    counters.peakWebSocketBacklogBytes = _shared->peakWebSocketBacklogBytes.load();
    std::lock_guard lock(_shared->mutex);
    counters.requests = _shared->requests;
    return counters;
}

} // namespace lagwarden
