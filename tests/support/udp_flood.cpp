#include "support/udp_flood.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <stdexcept>

namespace lagwarden::test {

namespace {

constexpr qint64 datagramBytes = 1000;
constexpr auto tick = std::chrono::milliseconds(10);
constexpr auto catchUpAtMost = std::chrono::milliseconds(100);

} // namespace

UdpFlood::UdpFlood(QString target, qint64 bitsPerSecond)
    : _target(std::move(target))
    , _bitsPerSecond(bitsPerSecond)
{
}

UdpFlood::~UdpFlood()
{
    stop();
}

void UdpFlood::start()
{
    if (_thread.joinable())
        return;
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    if (::inet_pton(AF_INET, _target.toLatin1().constData(), &to.sin_addr) != 1)
        throw std::invalid_argument("not an IPv4 address: " + _target.toStdString());
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        throw std::runtime_error("cannot open a UDP socket");
    _thread = std::jthread([this, socket, to](std::stop_token stopping) {
        using Clock = std::chrono::steady_clock;
        const std::array<char, datagramBytes> datagram {};
        const double bytesPerSecond = double(_bitsPerSecond) / 8.0;
        const double catchUpBytes = std::chrono::duration<double>(catchUpAtMost).count() * bytesPerSecond;
        const Clock::time_point from = Clock::now();
        double offered = 0; // bytes offered since `from`
        while (!stopping.stop_requested()) {
            const double due = std::chrono::duration<double>(Clock::now() - from).count() * bytesPerSecond;
            // After a stall the flood resumes at its rate instead of sending the whole backlog at once.
            offered = std::max(offered, due - catchUpBytes);
            while (offered + double(datagramBytes) <= due) {
                // A full socket buffer or an ICMP error answered to an earlier datagram: the bytes count
                // as offered; the queue under test sees the rate either way.
                const ssize_t sent = ::sendto(socket, datagram.data(), datagram.size(), MSG_DONTWAIT,
                    reinterpret_cast<const sockaddr *>(&to), sizeof to);
                offered += double(datagramBytes);
                if (sent > 0)
                    _bytesSent += sent;
            }
            std::this_thread::sleep_for(tick);
        }
        ::close(socket);
    });
}

void UdpFlood::stop()
{
    if (!_thread.joinable())
        return;
    _thread.request_stop();
    _thread.join();
}

} // namespace lagwarden::test
