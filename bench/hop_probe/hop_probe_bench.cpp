#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "services/probes/native/icmp_packet.h"
#include "services/probes/native/linux_icmp_probes.h"

namespace {

using namespace std::chrono;
using lagwarden::HopProbeWorkers;
using lagwarden::HopReply;
using lagwarden::HopReplyKind;
using lagwarden::IcmpHopProbe;

constexpr int hopsPerRound = 30;
const QString loopback = QStringLiteral("127.0.0.1");

QCoro::Task<void> collect(
    std::vector<QCoro::Task<HopReply>> probes, std::vector<HopReply> *replies, QPointer<QEventLoop> loop)
{
    for (auto &probe : probes)
        replies->push_back(co_await std::move(probe));
    if (loop)
        loop->quit();
}

// Runs the probes to their ends on this thread's event loop.
std::vector<HopReply> runAll(std::vector<QCoro::Task<HopReply>> probes)
{
    std::vector<HopReply> replies;
    QEventLoop loop;
    auto done = collect(std::move(probes), &replies, &loop);
    if (replies.size() < std::size_t(hopsPerRound) && !done.isReady())
        loop.exec();
    return replies;
}

std::unique_ptr<IcmpHopProbe> makeProbe(bool raw, HopProbeWorkers workers)
{
    if (raw)
        return std::make_unique<lagwarden::LinuxRawIcmpProbe>(workers);
    return std::make_unique<lagwarden::LinuxPingSocketProbe>(workers);
}

// One round: 30 probes at once (TTL 1 to 30; on loopback each comes back as an echo).
void round(benchmark::State &state, bool raw, HopProbeWorkers workers)
{
    auto probe = makeProbe(raw, workers);
    int lost = 0;
    for (auto _ : state) {
        std::vector<QCoro::Task<HopReply>> probes;
        for (int ttl = 1; ttl <= hopsPerRound; ++ttl)
            probes.push_back(probe->probe(loopback, seconds(2), ttl));
        for (const HopReply &reply : runAll(std::move(probes)))
            lost += reply.kind != HopReplyKind::echoReply;
    }
    state.counters["lost"] = lost;
}

// One probe at a time: the round trip the probe reports, and how long the caller waits for it.
void single(benchmark::State &state, bool raw, HopProbeWorkers workers)
{
    auto probe = makeProbe(raw, workers);
    std::vector<double> measured;
    std::vector<double> delivered;
    for (auto _ : state) {
        std::vector<QCoro::Task<HopReply>> one;
        const auto started = steady_clock::now();
        one.push_back(probe->probe(loopback, seconds(2), 64));
        const std::vector<HopReply> replies = runAll(std::move(one));
        delivered.push_back(double(duration_cast<nanoseconds>(steady_clock::now() - started).count()) / 1000.0);
        if (!replies.empty() && replies.front().rttMs)
            measured.push_back(*replies.front().rttMs * 1000.0);
    }
    const auto median = [](std::vector<double> values) {
        if (values.empty())
            return 0.0;
        std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
        return values[values.size() / 2];
    };
    state.counters["rtt_us"] = median(measured);
    state.counters["caller_us"] = median(delivered);
}

// The same exchange without any worker: one socket, sendto, poll, recv on this thread.
void bare(benchmark::State &state, bool raw)
{
    const int socket = ::socket(AF_INET, (raw ? SOCK_RAW : SOCK_DGRAM) | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (socket < 0) {
        state.SkipWithError("no socket");
        return;
    }
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<double> rtts;
    std::uint16_t sequence = 1;
    char buffer[1500];
    for (auto _ : state) {
        const QByteArray request = lagwarden::IcmpPacket::echoRequest(IcmpHopProbe::requestIdentifier(), ++sequence);
        const auto sent = steady_clock::now();
        ::sendto(socket, request.constData(), size_t(request.size()), 0, reinterpret_cast<sockaddr *>(&to), sizeof(to));
        for (;;) {
            pollfd entry { socket, POLLIN, 0 };
            if (::poll(&entry, 1, 2000) <= 0)
                break;
            const ssize_t size = ::recv(socket, buffer, sizeof(buffer), 0);
            // A raw socket also reads its own request on loopback; the reply is type 0.
            const int type = raw ? (size > 20 ? static_cast<unsigned char>(buffer[20]) : -1)
                                 : (size > 0 ? static_cast<unsigned char>(buffer[0]) : -1);
            if (type == 0)
                break;
        }
        rtts.push_back(double(duration_cast<nanoseconds>(steady_clock::now() - sent).count()) / 1000.0);
    }
    ::close(socket);
    std::nth_element(rtts.begin(), rtts.begin() + rtts.size() / 2, rtts.end());
    state.counters["rtt_us"] = rtts.empty() ? 0.0 : rtts[rtts.size() / 2];
}

// A network namespace of this process's own with loopback up and ping sockets open to every group, so
// that both backends work without touching the machine's settings. Before any thread exists, so every
// thread the probes start is in it too.
bool enterOwnNamespace()
{
    if (::unshare(CLONE_NEWNET) != 0)
        return false;
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request {};
    std::snprintf(request.ifr_name, IFNAMSIZ, "lo");
    ::ioctl(control, SIOCGIFFLAGS, &request);
    request.ifr_flags |= IFF_UP;
    const bool up = ::ioctl(control, SIOCSIFFLAGS, &request) == 0;
    ::close(control);
    const int range = ::open("/proc/sys/net/ipv4/ping_group_range", O_WRONLY | O_CLOEXEC);
    const bool open = range >= 0 && ::write(range, "0 2147483647", 12) == 12;
    if (range >= 0)
        ::close(range);
    return up && open;
}

} // namespace

int main(int argc, char **argv)
{
    if (!enterOwnNamespace()) {
        std::fprintf(stderr, "hop_probe_bench: needs root, to run in a network namespace of its own\n");
        return 1;
    }
    QCoreApplication application(argc, argv);
    for (const bool raw : { true, false }) {
        const std::string backend = raw ? "raw" : "ping_socket";
        for (const auto workers : { HopProbeWorkers::pool, HopProbeWorkers::notifiers }) {
            const std::string model = workers == HopProbeWorkers::pool ? "pool" : "notifiers";
            benchmark::RegisterBenchmark(("round_of_30/" + backend + "/" + model).c_str(),
                [raw, workers](benchmark::State &state) { round(state, raw, workers); })
                ->MeasureProcessCPUTime()
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("one_probe/" + backend + "/" + model).c_str(),
                [raw, workers](benchmark::State &state) { single(state, raw, workers); })
                ->MeasureProcessCPUTime()
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
        }
        benchmark::RegisterBenchmark(
            ("no_worker/" + backend).c_str(), [raw](benchmark::State &state) { bare(state, raw); })
            ->MeasureProcessCPUTime()
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
