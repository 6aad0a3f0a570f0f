#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <QList>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "core/json.h"

// The network test bed: real hosts, routers and links for the path tools, built from Linux network
// namespaces joined by veth pairs, so that tests send real packets through real routers and nothing
// leaves the machine. Building one needs root (CAP_SYS_ADMIN, CAP_NET_ADMIN), `ip`, `tc` and `nft`
// (scripts/setup installs them); NetworkTestBed::unavailableReason() says why a bed cannot be built, and
// tests skip with it:
//
//     if (const auto reason = test::NetworkTestBed::unavailableReason())
//         GTEST_SKIP() << reason->toStdString();
//     test::NetworkTestBed bed(test::NetworkTestBedLayout::chain(3).withCarrierNat(2));
//
// The chain. Node 0 is the client, nodes 1..N the routers, node N+1 the target; link k joins node k (its
// interface "east") and node k+1 (its interface "west"). Addresses come from the documentation ranges,
// and one link may be carrier NAT space:
//
//     client 192.0.2.2 -- 192.0.2.1 r1 -- 198.51.100.2 r2 -- ... rN 203.0.113.254 -- 203.0.113.10 target
//
//     link 0            192.0.2.0/24          client .2, r1 .1
//     link k, 0 < k < N 198.51.100.8(k-1)/29  rk .1, rk+1 .2 (of the block)
//     link N            203.0.113.0/24        rN .254, target .10
//     the link in front of `carrierNatRouter` is 100.64.k.0/24 instead (k its link; .1 and .2 as above,
//     or .2 and .1 for link 0)
//
// Each router forwards, answers TTL-expired packets from the address facing the client (routerAddress),
// has no ICMP rate limit (a real router's limit would make probe counts depend on timing) and routes
// every link behind it; the client's and the target's default routes point along the chain. The
// client's net.ipv4.ping_group_range is open to every group, so unprivileged ping sockets work there.
//
// What tests may change, at any time: a hop's behaviour (silent, rejecting, a black hole: nftables in
// that router), a token-bucket queue on either direction of a link (tc tbf; netem is not on this kernel),
// whether the target answers echoes, source NAT on a router's target side (masqueradingRouters).
//
// Running code inside. A namespace belongs to a thread, not to a process: sockets are made in the
// namespace of the thread that creates them, and the probes, Qt's sockets and the thread pools create
// theirs on threads of their own. So code under test never runs in this process: runInside() starts
// this test executable again as a child process that enters the node's namespace before it runs
// (every thread it will ever have is in there), runs a routine the test registered with
// LAGWARDEN_BED_ROUTINE (with a QCoreApplication and its event loop) and hands back the routine's JSON.
// Assertions stay in the parent test. Servers (the measurement-server stand-in, tools/udp_echo, any
// program) run in a node the same way through startProcess(). Every child sees the node as a program on
// a real network would: its /sys is mounted from inside the node, so /sys/class/net lists the node's own
// interfaces (the client's "east" is a veth, an Ethernet link to the kernel), which is where the network
// identity reads the interface type.
//
// Lifetime. The namespaces have no names: each is held by a file descriptor of this process, so beds of
// parallel test processes never collide, and when this process ends in any way (a failed assertion, a
// signal, SIGKILL from a CTest time-out) the kernel frees the namespaces with their links. Every child
// started in a node is killed with the bed, and, should this process die first, by the kernel
// (PR_SET_PDEATHSIG). The destructor kills the children, then closes the namespaces.
//
// Tests that build a bed carry the CTest label "netns" (lagwarden_add_test(... LABELS netns)).
namespace lagwarden::test {

// The bed could not be built or changed: the failed command and what it printed.
class TestBedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a router does with the packets that reach it.
enum class HopBehaviour {
    answers, // forwards, and answers what expires here (the default)
    silent, // forwards, but sends no time-exceeded or unreachable message
    rejects, // answers what expires here, refuses to forward the rest with "administratively prohibited"
    blackHole, // forwards nothing and says nothing
    losesHalfTowardTarget, // answers what expires here, drops one in two of what it forwards toward the target
};

enum class LinkDirection { towardTarget, towardClient };

// A token-bucket queue (tc tbf) on one direction of a link.
struct TokenBucket {
    QString rate = QStringLiteral("1mbit"); // tc's units: "512kbit", "20mbit"
    int burstBytes = 1600;
    int latencyMs = 200; // how long a packet may wait in the queue before it is dropped
};

struct NetworkTestBedLayout {
    int routers = 3; // 1 to 32
    // The router (1..routers) whose address facing the client lies in 100.64.0.0/10; 0: none.
    int carrierNatRouter = 0;
    // Routers that masquerade what they forward toward the target behind their own address there.
    QList<int> masqueradingRouters;

    // NetworkTestBedLayout::chain(3).withCarrierNat(2).withMasquerade(2)
    static NetworkTestBedLayout chain(int routers);
    NetworkTestBedLayout withCarrierNat(int router) const;
    NetworkTestBedLayout withMasquerade(int router) const;
};

// A program running in a node of the bed. Killed (SIGKILL) when this object goes, or with its bed.
class BedProcess {
public:
    explicit BedProcess(std::unique_ptr<QProcess> process);
    ~BedProcess();
    BedProcess(const BedProcess &) = delete;
    BedProcess &operator=(const BedProcess &) = delete;

    // The next line of its standard output, without the line end; throws TestBedError when the program
    // ends or `limit` passes first (its standard error is in the message).
    QString readLine(std::chrono::milliseconds limit = std::chrono::seconds(20));
    void kill();
    QProcess &process() { return *_process; }

private:
    std::unique_ptr<QProcess> _process;
};

class NetworkTestBed {
public:
    // Why no bed can be built here (not root, a tool missing, namespaces refused); nothing when it can.
    static std::optional<QString> unavailableReason();

    // Builds the chain. Throws TestBedError; whatever was built by then is freed.
    explicit NetworkTestBed(NetworkTestBedLayout layout = {});
    ~NetworkTestBed();
    NetworkTestBed(const NetworkTestBed &) = delete;
    NetworkTestBed &operator=(const NetworkTestBed &) = delete;

    // Nodes.
    int client() const { return 0; }
    int router(int number) const; // 1..routers
    int target() const { return _layout.routers + 1; }
    int routers() const { return _layout.routers; }

    QString clientAddress() const;
    // The address router `number` answers the client from (its "west" interface).
    QString routerAddress(int number) const;
    QString targetAddress() const;
    // Link k's two ends: node k's ("east") and node k+1's ("west"), and its subnet ("192.0.2.0/24").
    QString nearAddress(int link) const;
    QString farAddress(int link) const;
    QString linkSubnet(int link) const;
    // An address no node has and no router can deliver (the last router answers it as unreachable).
    QString unroutableAddress() const { return QStringLiteral("198.18.0.1"); }

    void setHopBehaviour(int routerNumber, HopBehaviour behaviour);
    void shapeLink(int link, LinkDirection direction, TokenBucket bucket);
    void unshapeLink(int link, LinkDirection direction);
    void setTargetAnswersEcho(bool answers);
    // A sysctl of a node, by its /proc/sys path below "net/" ("ipv4/ip_forward").
    void setSysctl(int node, const QString &netPath, const QString &value);
    QString sysctl(int node, const QString &netPath) const;

    // Runs a program in a node to its end and yields its standard output; throws TestBedError when it
    // cannot start, exits with another status than 0 or runs past `limit`.
    QString run(int node, const QString &program, const QStringList &arguments, const QByteArray &input = {},
        std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // Starts a program in a node (a server); it runs until the returned process or the bed goes.
    std::unique_ptr<BedProcess> startProcess(int node, const QString &program, const QStringList &arguments);
    // The routine registered as `routine`, run by a child of this test executable inside the node's
    // namespace; yields its JSON. Throws TestBedError when the child fails (its output in the message).
    Json runInside(int node, const QString &routine, const Json &arguments = Json::object(),
        std::chrono::milliseconds limit = std::chrono::seconds(120)) const;

    // The inode of a node's namespace (what /proc/<pid>/ns/net names), for tests of the bed itself.
    unsigned long namespaceInode(int node) const;

private:
    void _build();
    void _configureNode(int node);
    void _applyFilters(int routerNumber);
    std::unique_ptr<QProcess> _processIn(int node) const;
    QString _interface(int link, bool nearEnd) const;
    int _prefixLength(int link) const;

    NetworkTestBedLayout _layout;
    QList<int> _namespaces; // one file descriptor per node
    QList<HopBehaviour> _behaviours; // per router, index 0 = router 1
    QList<QPointer<QProcess>> _processes; // started here; killed with the bed
};

// A routine that runNamespaceRoutine runs inside a namespace; its result goes back as JSON.
using BedRoutine = Json (*)(const Json &arguments);
bool registerBedRoutine(const char *name, BedRoutine routine);

// Called by the test main after it made the application object: when this process was started by
// runInside, runs the routine it names, writes the result and yields the exit code; otherwise nothing.
std::optional<int> runBedRoutineIfAsked();

// Sets `process` up to run this test executable as a child that runs the routine registered as
// `routine` and writes its JSON to `resultPath`; the caller starts it (and may kill it).
void prepareRoutine(QProcess &process, const QString &routine, const Json &arguments, const QString &resultPath);
// Runs the routine in `process` (set up by the caller, for instance to enter a namespace) to its end and
// yields its JSON. Throws TestBedError when the child fails (its output in the message).
Json runRoutineIn(
    std::unique_ptr<QProcess> process, const QString &routine, const Json &arguments, std::chrono::milliseconds limit);

// The routine in a child with a mount namespace of its own whose mounts are private: what it mounts (a
// bind mount into a test's tree, a file system of its own) reaches no other process and goes with the
// child. Only root can make one: privateMountsUnavailable() gives the reason to skip otherwise.
Json runInPrivateMounts(const QString &routine, const Json &arguments = Json::object(),
    std::chrono::milliseconds limit = std::chrono::seconds(120));
std::optional<QString> privateMountsUnavailable();
// For such a routine's arguments: [from, to] pairs of folders to bind-mount.
Json bindMountPairs(const std::vector<std::pair<QString, QString>> &pairs);
// Inside such a child: bind-mounts `from` on `to` for each pair. Throws TestBedError.
void bindMounts(const Json &pairs);

} // namespace lagwarden::test

// Registers a routine for NetworkTestBed::runInside: LAGWARDEN_BED_ROUTINE(probeHops) { ...; return json; }
// The body sees `arguments` (const Json &). It runs in a child process: assert nothing there, return what
// the test should check.
#define LAGWARDEN_BED_ROUTINE(name)                                                                                    \
    static ::lagwarden::Json name(const ::lagwarden::Json &arguments);                                                 \
    [[maybe_unused]] static const bool name##Registered = ::lagwarden::test::registerBedRoutine(#name, &name);         \
    static ::lagwarden::Json name([[maybe_unused]] const ::lagwarden::Json &arguments)
