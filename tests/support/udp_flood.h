#pragma once

#include <atomic>
#include <thread>

#include <QString>

namespace lagwarden::test {

// Datagrams of 1000 bytes to a closed port of `target` at `bitsPerSecond`, sent from a thread of its own
// (in the network namespace of the thread that starts it), so that a busy event loop of the test, as under
// the sanitizers on a loaded machine, never thins the load it is meant to put on a queue. It paces itself
// on the monotonic clock and catches up at most a tenth of a second after a stall. Stops when it goes.
class UdpFlood {
public:
    UdpFlood(QString target, qint64 bitsPerSecond);
    ~UdpFlood();
    UdpFlood(const UdpFlood &) = delete;
    UdpFlood &operator=(const UdpFlood &) = delete;

    void start();
    void stop();
    bool isRunning() const { return _thread.joinable(); }
    qint64 bytesSent() const { return _bytesSent.load(); }

private:
    QString _target;
    qint64 _bitsPerSecond;
    std::atomic<qint64> _bytesSent { 0 };
    std::jthread _thread;
};

} // namespace lagwarden::test
