#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace lagwarden {

// What the stand-in does besides answering normally. Every switch may be changed while the server runs
// (from any thread); a request reads them when it arrives.
struct MeasurementServerSwitches {
    std::string geoBody = "{}"; // the answer of "/__geo", sent as it is (it need not be JSON)
    int replyDelayMs = 0; // added before every answer: HTTP heads and WebSocket echoes
    int loadDelayMs = 0; // added to echoes and HEAD answers while any transfer is running
    // Added to the first echo of each WebSocket connection, as when that answer was lost once and sent again.
    int firstEchoDelayMs = 0;
    std::int64_t rateLimitBytesPerSecond = 0; // per connection, for "/__down" bodies and "/__up" bodies; 0 = none
    std::int64_t cutAfterBytes = -1; // "/__down" closes the connection after this many body bytes; -1 = never
    std::map<std::string, int> refusals; // path -> status answered instead ("/__ws" refuses the upgrade)
    std::set<std::string> stalls; // paths whose requests are read and never answered
    // A server that misbehaves on purpose. > 0: "/__geo" answers with this many bytes of filler in place
    // of geoBody (a huge count stands for an endless body).
    std::int64_t geoFillerBytes = 0;
    // > 0: the "/__ws" echo answers each message with one frame that announces this many payload bytes,
    // then sends filler for as long as the client takes it.
    std::int64_t webSocketFrameBytes = 0;
    // The "/__ws" echo answers the first message with frames of 125 bytes without end (pings, which the
    // client must answer, or text messages), for as long as the client takes them, and reads nothing more.
    enum class Flood { none, pings, texts };
    Flood webSocketFlood = Flood::none;
    // "/__geo" answers with a status line and header lines of 1 KiB without end.
    bool geoHeadWithoutEnd = false;
};

// Bounds the stand-in keeps on its own resources, whatever its clients do. Fixed when it is made.
struct MeasurementServerLimits {
    // A connection that moves no byte either way for this long is closed (0 = never), so clients that open
    // connections and fall silent, or stop reading an answer, cannot hold them for ever.
    int idleTimeoutMs = 60'000;
    // After an accept fails for want of descriptors (or memory), the listener rests this long before it
    // tries again, rather than being woken at once, and at once again.
    int acceptBackoffMs = 100;
    // Echoes a WebSocket client has not yet taken, in bytes. Past this the echo reads no more from that
    // client until it takes them, so a client that sends and never reads holds at most about this much.
    std::int64_t webSocketBacklogBytes = 1 << 20;
};

struct MeasurementServerCounters {
    std::int64_t connectionsAccepted = 0;
    int openConnections = 0; // accepted and not yet closed by either side
    std::int64_t downloadBytesSent = 0; // "/__down" body bytes written
    std::int64_t uploadBytesReceived = 0; // "/__up" body bytes read
    int peakDownloads = 0; // most "/__down" bodies in flight at once
    int peakUploads = 0; // most "/__up" bodies in flight at once
    std::int64_t webSocketMessages = 0; // data frames the "/__ws" echo received, answered or not
    std::int64_t idleClosed = 0; // connections closed by the idle time-out
    std::int64_t acceptFailures = 0; // accepts that failed for want of descriptors or memory
    std::int64_t peakWebSocketBacklogBytes = 0; // the most echo bytes one client left untaken at once
    std::map<std::string, std::int64_t> requests; // "METHOD path" -> count
};

// A stand-in of the measurement server on its own threads, so that it never competes with the event loop
// of the program under test: "/__geo", the "/__ws" echo, "/__down?bytes=n" (GET, and HEAD for the latency
// probe), the "/__up" sink, HTTP/1.1 keep-alive. Bodies come from one static buffer, written with large
// non-blocking writes straight from it. Linux only (epoll).
//
// Owned by a test or by the measurement-server program; stop() (or the destructor) joins the threads.
class MeasurementServer {
public:
    explicit MeasurementServer(MeasurementServerSwitches switches = {}, MeasurementServerLimits limits = {});
    ~MeasurementServer();
    MeasurementServer(const MeasurementServer &) = delete;
    MeasurementServer &operator=(const MeasurementServer &) = delete;

    // Binds address:port (port 0 picks a free one) and starts `threads` worker threads, and one more that
    // serves the WebSocket echoes alone, so that no echo waits behind a transfer. Throws
    // std::runtime_error when the address cannot be bound.
    void start(const std::string &address = "127.0.0.1", int port = 0, int threads = 4);
    void stop();

    int port() const { return _port; }
    // "http://127.0.0.1:<port>"
    std::string baseUrl() const;

    MeasurementServerSwitches switches() const;
    void setSwitches(MeasurementServerSwitches switches);
    // Shorthands for the switches tests flip in the middle of a run.
    void setRefusal(const std::string &path, int status); // status 0 removes the refusal
    void setReplyDelayMs(int delayMs);
    void setLoadDelayMs(int delayMs);

    MeasurementServerCounters counters() const;

    struct Shared;

private:
    std::shared_ptr<Shared> _shared;
    std::vector<std::thread> _threads;
    int _listenFd = -1;
    int _port = 0;
    std::string _address;
};

} // namespace lagwarden
