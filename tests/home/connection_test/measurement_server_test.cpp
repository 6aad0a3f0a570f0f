#include "measurement_server.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace lagwarden {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A blocking TCP connection to 127.0.0.1:port, closed with the object.
class RawConnection {
public:
    explicit RawConnection(int port, int receiveBuffer = 0)
    {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) // before connect, so that the window is small from the start
            setsockopt(_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(std::uint16_t(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            ADD_FAILURE() << "cannot connect: " << std::strerror(errno);
    }
    ~RawConnection()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    int fd() const { return _fd; }
    void close()
    {
        ::close(_fd);
        _fd = -1;
    }

    void send(const std::string &bytes) const
    {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                ADD_FAILURE() << "send failed: " << std::strerror(errno);
                return;
            }
            sent += std::size_t(n);
        }
    }

    // Waits until `done` holds of what arrived, the connection ends or `limit` passes; gives what arrived.
    // The limit only keeps a broken server from hanging the test: nothing asserts on the time taken.
    std::string receiveUntil(const std::function<bool(const std::string &)> &done,
        std::chrono::milliseconds limit = std::chrono::seconds(30)) const
    {
        std::string received;
        const auto deadline = SteadyClock::now() + limit;
        char buffer[65536];
        while (!done(received)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            pollfd entry { _fd, POLLIN, 0 };
            if (left.count() <= 0 || ::poll(&entry, 1, int(left.count())) <= 0)
                break;
            const ssize_t n = ::recv(_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            received.append(buffer, std::size_t(n));
        }
        return received;
    }

    // True once the server has closed the connection (end of stream or reset) within `limit`.
    bool closedByPeer(std::chrono::milliseconds limit = std::chrono::seconds(30)) const
    {
        const auto deadline = SteadyClock::now() + limit;
        char buffer[4096];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
            pollfd entry { _fd, POLLIN, 0 };
            if (left.count() <= 0 || ::poll(&entry, 1, int(left.count())) <= 0)
                return false;
            const ssize_t n = ::recv(_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return true;
        }
    }

private:
    int _fd = -1;
};

bool hasWholeAnswer(const std::string &received)
{
    const std::size_t end = received.find("\r\n\r\n");
    if (end == std::string::npos)
        return false;
    const std::size_t length = received.find("Content-Length: ");
    if (length == std::string::npos || length > end)
        return true;
    return received.size() >= end + 4 + std::stoull(received.substr(length + 16));
}

std::string headRequest()
{
    return "HEAD /__down?bytes=0 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::string upgradeRequest()
{
    return "GET /__ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// A masked binary frame of `payload` bytes, as a client sends it.
std::string clientFrame(std::size_t payload)
{
    std::string frame;
    frame.push_back(char(0x82));
    frame.push_back(char(0x80 | 126));
    frame.push_back(char(payload >> 8));
    frame.push_back(char(payload & 0xff));
    frame.append("\x01\x02\x03\x04", 4);
    for (std::size_t i = 0; i < payload; ++i)
        frame.push_back(char('a' ^ "\x01\x02\x03\x04"[i % 4]));
    return frame;
}

TEST(MeasurementServer, ClosesConnectionsThatFallSilentAndKeepsThoseThatMove)
{
    MeasurementServerSwitches switches;
    switches.rateLimitBytesPerSecond = 400'000;
    MeasurementServerLimits limits;
    limits.idleTimeoutMs = 300;
    MeasurementServer server(switches, limits);
    server.start("127.0.0.1", 0, 2);

    // Silent from the start, silent in the middle of a request's head, silent after a WebSocket upgrade.
    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 40; ++i)
        idle.push_back(std::make_unique<RawConnection>(server.port()));
    for (int i = 0; i < 5; ++i) {
        idle.push_back(std::make_unique<RawConnection>(server.port()));
        idle.back()->send("GET /__geo HTTP/1.1\r\nHost: 127");
    }
    for (int i = 0; i < 3; ++i) {
        idle.push_back(std::make_unique<RawConnection>(server.port()));
        idle.back()->send(upgradeRequest());
    }
    // A rate-limited download of well over one time-out moves bytes all along and is never idle.
    RawConnection busy(server.port());
    busy.send("GET /__down?bytes=300000 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");

    const std::string download = busy.receiveUntil(hasWholeAnswer);
    EXPECT_TRUE(hasWholeAnswer(download)) << "the transfer was cut: " << download.size() << " bytes";
    // The transfer's own connection stays usable.
    busy.send(headRequest());
    EXPECT_TRUE(hasWholeAnswer(busy.receiveUntil(hasWholeAnswer)));
    for (std::size_t i = 0; i < idle.size(); ++i)
        EXPECT_TRUE(idle[i]->closedByPeer()) << "connection " << i;
    EXPECT_EQ(server.counters().idleClosed, qint64(idle.size()));
}

TEST(MeasurementServer, AWebSocketClientThatNeverReadsHoldsABoundedBacklog)
{
    MeasurementServerLimits limits;
    limits.webSocketBacklogBytes = 256 * 1024;
    MeasurementServer server({}, limits);
    server.start("127.0.0.1", 0, 1);
    RawConnection client(server.port(), 16 * 1024);
    client.send(upgradeRequest());
    const std::string handshake
        = client.receiveUntil([](const std::string &r) { return r.find("\r\n\r\n") != std::string::npos; });
    ASSERT_EQ(handshake.rfind("HTTP/1.1 101", 0), 0u) << handshake;

    // Frames of 60 KiB sent without reading a single echo, until the server stops taking them (the
    // socket stays full for half a second) or 48 MiB have gone.
    constexpr std::size_t payload = 60 * 1024;
    const std::string frame = clientFrame(payload);
    std::size_t frames = 0;
    std::size_t offset = 0;
    const std::size_t most = (48u << 20) / frame.size();
    while (frames < most) {
        pollfd entry { client.fd(), POLLOUT, 0 };
        if (::poll(&entry, 1, 500) <= 0)
            break;
        const ssize_t n
            = ::send(client.fd(), frame.data() + offset, frame.size() - offset, MSG_NOSIGNAL | MSG_DONTWAIT);
        ASSERT_GT(n, 0) << std::strerror(errno);
        offset += std::size_t(n);
        if (offset == frame.size()) {
            offset = 0;
            ++frames;
        }
    }
    ASSERT_GT(frames * frame.size(), std::size_t(4) * limits.webSocketBacklogBytes) << "the backlog was tested";
    EXPECT_LE(server.counters().peakWebSocketBacklogBytes, limits.webSocketBacklogBytes + qint64(payload) + 16);
    EXPECT_LT(frames, most) << "the server stopped reading";

    // Once the client reads, every frame is echoed in full: the bound loses nothing. The rest of a frame
    // cut short goes out beside the reading, as the server takes more only once its echoes are taken.
    std::thread rest;
    if (offset != 0) {
        rest = std::thread([&client, rest = frame.substr(offset)] { client.send(rest); });
        ++frames;
    }
    const std::size_t echo = frames * (4 + payload);
    EXPECT_EQ(client.receiveUntil([echo](const std::string &r) { return r.size() >= echo; }).size(), echo);
    if (rest.joinable())
        rest.join();
}

// The stand-in as a program with few descriptors left (its limit lowered from outside, as setrlimit in
// the process would): while accepts fail it rests between tries, serves the connections it has, and takes
// the waiting one once a descriptor is free.
TEST(MeasurementServer, RestsInsteadOfSpinningWhileOutOfDescriptors)
{
    QProcess program;
    program.start(QStringLiteral(LAGWARDEN_MEASUREMENT_SERVER),
        { QStringLiteral("--threads"), QStringLiteral("1"), QStringLiteral("--accept-backoff-ms"),
            QStringLiteral("50") });
    ASSERT_TRUE(program.waitForReadyRead(30'000)) << program.errorString().toStdString();
    const int port = program.readLine().trimmed().toInt();
    ASSERT_GT(port, 0);
    const pid_t pid = pid_t(program.processId());

    // Served once, so that the worker has made everything it holds (its epoll set among them).
    RawConnection warm(port);
    warm.send(headRequest());
    ASSERT_TRUE(hasWholeAnswer(warm.receiveUntil(hasWholeAnswer)));
    // Room for exactly two more descriptors: a new one takes the lowest free number, which must lie below
    // the limit.
    std::set<int> open;
    for (const QString &entry :
        QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries))
        open.insert(entry.toInt());
    int free = 0;
    int number = 0;
    for (; free < 2; ++number)
        free += open.count(number) == 0 ? 1 : 0;
    rlimit limit {};
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, nullptr, &limit), 0);
    limit.rlim_cur = rlim_t(number);
    ASSERT_EQ(prlimit(pid, RLIMIT_NOFILE, &limit, nullptr), 0) << std::strerror(errno);

    RawConnection first(port);
    RawConnection second(port);
    for (RawConnection *connection : { &first, &second }) {
        connection->send(headRequest());
        ASSERT_TRUE(hasWholeAnswer(connection->receiveUntil(hasWholeAnswer)));
    }
    // The third waits in the backlog; the server cannot accept it but still serves the first.
    const auto exhausted = SteadyClock::now();
    RawConnection third(port);
    for (int i = 0; i < 50; ++i) {
        first.send(headRequest());
        ASSERT_TRUE(hasWholeAnswer(first.receiveUntil(hasWholeAnswer)));
    }
    second.close();
    third.send(headRequest());
    EXPECT_TRUE(hasWholeAnswer(third.receiveUntil(hasWholeAnswer))) << "taken once a descriptor was free";
    const auto restingMs
        = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - exhausted).count();

    ::kill(pid, SIGTERM);
    ASSERT_TRUE(program.waitForFinished(30'000));
    const QString summary = QString::fromUtf8(program.readAllStandardError());
    const QRegularExpressionMatch failed
        = QRegularExpression(QStringLiteral("(\\d+) accepts without a free descriptor")).match(summary);
    ASSERT_TRUE(failed.hasMatch()) << summary.toStdString();
    // One try per rest of 50 ms at most (and the first): a spinning listener fails thousands of times.
    EXPECT_GE(failed.captured(1).toLongLong(), 1);
    EXPECT_LE(failed.captured(1).toLongLong(), 2 + restingMs / 50) << "over " << restingMs << " ms";
}

} // namespace
} // namespace lagwarden
