#include "support/network_test_bed.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "services/platform/system_tool_path.h"

namespace lagwarden::test {

namespace {

// The environment that tells a child of runInside what to run and where its result goes.
constexpr char routineVariable[] = "LAGWARDEN_BED_ROUTINE";
constexpr char argumentsVariable[] = "LAGWARDEN_BED_ARGUMENTS";
constexpr char resultVariable[] = "LAGWARDEN_BED_RESULT";

std::map<std::string, BedRoutine> &routines()
{
    static std::map<std::string, BedRoutine> registered;
    return registered;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A new network namespace, held only by the returned descriptor. Made on a thread of its own, which
// leaves it when it ends; no thread of this process stays inside.
int newNamespace()
{
    int descriptor = -1;
    int error = 0;
    std::thread maker([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            error = errno;
            return;
        }
        descriptor = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (descriptor < 0)
            error = errno;
    });
    maker.join();
    if (descriptor < 0)
        throw TestBedError("cannot create a network namespace: " + errnoText(error).toStdString());
    return descriptor;
}

// Runs `work` on a short-lived thread inside the namespace; this thread stays where it is.
template <typename Work> void insideNamespace(int descriptor, Work work)
{
    int error = 0;
    std::thread visitor([&] {
        if (::setns(descriptor, CLONE_NEWNET) != 0) {
            error = errno;
            return;
        }
        work();
    });
    visitor.join();
    if (error != 0)
        throw TestBedError("cannot enter a network namespace: " + errnoText(error).toStdString());
}

QString commandLine(const QString &program, const QStringList &arguments)
{
    return (QStringList { program } + arguments).join(QLatin1Char(' '));
}

std::uint32_t parseAddress(const QString &text)
{
    std::uint32_t value = 0;
    for (const QString &part : text.split(QLatin1Char('.')))
        value = (value << 8) | std::uint32_t(part.toUInt());
    return value;
}

QString formatAddress(std::uint32_t value)
{
    return QStringLiteral("%1.%2.%3.%4")
        .arg(value >> 24)
        .arg((value >> 16) & 0xff)
        .arg((value >> 8) & 0xff)
        .arg(value & 0xff);
}

} // namespace

bool registerBedRoutine(const char *name, BedRoutine routine)
{
    routines()[name] = routine;
    return true;
}

std::optional<int> runBedRoutineIfAsked()
{
    const QByteArray name = qgetenv(routineVariable);
    if (name.isEmpty())
        return std::nullopt;
    const auto found = routines().find(name.toStdString());
    if (found == routines().end()) {
        std::fprintf(stderr, "bed routine: no routine named %s in this executable\n", name.constData());
        return 2;
    }
    const QByteArray arguments = qgetenv(argumentsVariable);
    try {
        const Json result = found->second(Json::parse(arguments.cbegin(), arguments.cend()));
        QFile out(QString::fromLocal8Bit(qgetenv(resultVariable)));
        if (!out.open(QIODevice::WriteOnly) || out.write(QByteArray::fromStdString(result.dump())) < 0) {
            std::fprintf(stderr, "bed routine: cannot write the result\n");
            return 3;
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "bed routine %s failed: %s\n", name.constData(), error.what());
        return 1;
    }
    return 0;
}

void prepareRoutine(QProcess &process, const QString &routine, const Json &arguments, const QString &resultPath)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(routineVariable), routine);
    environment.insert(QString::fromLatin1(argumentsVariable), QString::fromStdString(arguments.dump()));
    environment.insert(QString::fromLatin1(resultVariable), resultPath);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProgram(QCoreApplication::applicationFilePath());
    process.setArguments({});
}

Json runRoutineIn(
    std::unique_ptr<QProcess> process, const QString &routine, const Json &arguments, std::chrono::milliseconds limit)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        throw TestBedError("no temporary folder for the routine's result");
    const QString resultPath = folder.filePath(QStringLiteral("result.json"));
    prepareRoutine(*process, routine, arguments, resultPath);
    process->start();
    if (!process->waitForStarted(10000) || !process->waitForFinished(int(limit.count()))) {
        process->kill();
        process->waitForFinished();
        throw TestBedError("routine " + routine.toStdString() + " did not finish: " + process->readAll().toStdString());
    }
    const QByteArray output = process->readAll();
    QFile result(resultPath);
    if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0 || !result.open(QIODevice::ReadOnly))
        throw TestBedError("routine " + routine.toStdString() + " failed (exit " + std::to_string(process->exitCode())
            + "): " + output.toStdString());
    const QByteArray text = result.readAll();
    return Json::parse(text.cbegin(), text.cend());
}

std::optional<QString> privateMountsUnavailable()
{
    if (::geteuid() != 0)
        return QStringLiteral("a mount namespace of its own needs root");
    return std::nullopt;
}

std::unique_ptr<QProcess> privateMountsProcess()
{
    auto process = std::make_unique<QProcess>();
    // In the child, before the program starts: a mount namespace of its own whose mounts propagate
    // nowhere, so that what it mounts reaches no other process and goes with it.
    process->setChildProcessModifier([] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(126);
    });
    return process;
}

Json bindMountPairs(const std::vector<std::pair<QString, QString>> &pairs)
{
    Json list = Json::array();
    for (const auto &[from, to] : pairs)
        list.push_back(Json::array({ from.toStdString(), to.toStdString() }));
    return list;
}

void bindMounts(const Json &pairs)
{
    for (const Json &pair : pairs) {
        const std::string from = pair.at(0);
        const std::string to = pair.at(1);
        if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0)
            throw TestBedError("cannot bind " + from + " on " + to + ": " + errnoText(errno).toStdString());
    }
}

Json runInPrivateMounts(const QString &routine, const Json &arguments, std::chrono::milliseconds limit)
{
    return runRoutineIn(privateMountsProcess(), routine, arguments, limit);
}

BedProcess::BedProcess(std::unique_ptr<QProcess> process)
    : _process(std::move(process))
{
}

BedProcess::~BedProcess()
{
    kill();
}

void BedProcess::kill()
{
    if (_process->state() != QProcess::NotRunning) {
        _process->kill();
        _process->waitForFinished(10000);
    }
}

QString BedProcess::readLine(std::chrono::milliseconds limit)
{
    QDeadlineTimer deadline(limit);
    while (!_process->canReadLine()) {
        if (_process->state() == QProcess::NotRunning || deadline.hasExpired())
            throw TestBedError("no line from " + _process->program().toStdString() + ": "
                + _process->readAllStandardOutput().toStdString() + _process->readAllStandardError().toStdString());
        _process->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    return QString::fromUtf8(_process->readLine()).trimmed();
}

NetworkTestBedLayout NetworkTestBedLayout::chain(int routers)
{
    NetworkTestBedLayout layout;
    layout.routers = routers;
    return layout;
}

NetworkTestBedLayout NetworkTestBedLayout::withCarrierNat(int router) const
{
    NetworkTestBedLayout layout = *this;
    layout.carrierNatRouter = router;
    return layout;
}

NetworkTestBedLayout NetworkTestBedLayout::withMasquerade(int router) const
{
    NetworkTestBedLayout layout = *this;
    layout.masqueradingRouters.append(router);
    return layout;
}

std::optional<QString> NetworkTestBed::unavailableReason()
{
    if (::geteuid() != 0)
        return QStringLiteral(
            "the network test bed needs root (network namespaces, links and filters); CI runs as root");
    for (const char *tool : { "ip", "tc", "nft" }) {
        if (!QFileInfo(systemToolPath(QString::fromLatin1(tool))).isExecutable())
            return QStringLiteral("the network test bed needs %1; scripts/setup installs it").arg(QLatin1String(tool));
    }
    try {
        ::close(newNamespace());
    } catch (const TestBedError &error) {
        return QString::fromStdString(error.what());
    }
    return std::nullopt;
}

NetworkTestBed::NetworkTestBed(NetworkTestBedLayout layout)
    : _layout(std::move(layout))
{
    if (_layout.routers < 1 || _layout.routers > 32)
        throw TestBedError("a bed has 1 to 32 routers");
    if (_layout.carrierNatRouter < 0 || _layout.carrierNatRouter > _layout.routers)
        throw TestBedError("carrierNatRouter names no router");
    for (int i = 0; i < _layout.routers; ++i)
        _behaviours.append(HopBehaviour::answers);
    try {
        _build();
    } catch (...) {
        for (const int descriptor : std::as_const(_namespaces))
            ::close(descriptor);
        throw;
    }
}

NetworkTestBed::~NetworkTestBed()
{
    for (const QPointer<QProcess> &process : std::as_const(_processes)) {
        if (process && process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(10000);
        }
    }
    // The last reference to each namespace: the kernel removes it with its links and queues.
    for (const int descriptor : std::as_const(_namespaces))
        ::close(descriptor);
}

int NetworkTestBed::router(int number) const
{
    if (number < 1 || number > _layout.routers)
        throw TestBedError("no router " + std::to_string(number));
    return number;
}

QString NetworkTestBed::linkSubnet(int link) const
{
    const std::uint32_t near = parseAddress(nearAddress(link));
    const int prefix = _prefixLength(link);
    const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
    return formatAddress(near & mask) + QLatin1Char('/') + QString::number(prefix);
}

int NetworkTestBed::_prefixLength(int link) const
{
    const bool carrierNat = _layout.carrierNatRouter == link + 1;
    if (link == 0 || link == _layout.routers || carrierNat)
        return 24;
    return 29;
}

QString NetworkTestBed::nearAddress(int link) const
{
    if (_layout.carrierNatRouter == link + 1)
        return QStringLiteral("100.64.%1.%2").arg(link).arg(link == 0 ? 2 : 1);
    if (link == 0)
        return QStringLiteral("192.0.2.2");
    if (link == _layout.routers)
        return QStringLiteral("203.0.113.254");
    return formatAddress(parseAddress(QStringLiteral("198.51.100.0")) + std::uint32_t(8 * (link - 1) + 1));
}

QString NetworkTestBed::farAddress(int link) const
{
    if (_layout.carrierNatRouter == link + 1)
        return QStringLiteral("100.64.%1.%2").arg(link).arg(link == 0 ? 1 : 2);
    if (link == 0)
        return QStringLiteral("192.0.2.1");
    if (link == _layout.routers)
        return QStringLiteral("203.0.113.10");
    return formatAddress(parseAddress(QStringLiteral("198.51.100.0")) + std::uint32_t(8 * (link - 1) + 2));
}

QString NetworkTestBed::clientAddress() const
{
    return nearAddress(0);
}

QString NetworkTestBed::routerAddress(int number) const
{
    return farAddress(router(number) - 1);
}

QString NetworkTestBed::targetAddress() const
{
    return farAddress(_layout.routers);
}

QString NetworkTestBed::_interface(int, bool nearEnd) const
{
    return nearEnd ? QStringLiteral("east") : QStringLiteral("west");
}

unsigned long NetworkTestBed::namespaceInode(int node) const
{
    struct stat status { };
    if (::fstat(_namespaces.at(node), &status) != 0)
        throw TestBedError("cannot read a namespace");
    return status.st_ino;
}

std::unique_ptr<QProcess> NetworkTestBed::_processIn(int node) const
{
    auto process = std::make_unique<QProcess>();
    const int descriptor = _namespaces.at(node);
    // In the child, before the program starts: into the node's namespace, and gone with this process.
    process->setChildProcessModifier([descriptor] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::setns(descriptor, CLONE_NEWNET) != 0)
            ::_exit(127);
        // sysfs lists the interfaces of the namespace that mounted it, so the machine's /sys shows the
        // machine's interfaces, not the node's. A mount namespace of the child's own, its mounts private so
        // that nothing reaches the machine's, gets a sysfs mounted from inside the node. Should the kernel
        // refuse, the child still runs, with the machine's /sys.
        if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
            ::mount("sysfs", "/sys", "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr);
    });
    return process;
}

QString NetworkTestBed::run(int node, const QString &program, const QStringList &arguments, const QByteArray &input,
    std::chrono::milliseconds limit) const
{
    auto process = _processIn(node);
    process->start(program, arguments);
    if (!process->waitForStarted(int(limit.count())))
        throw TestBedError("cannot start " + commandLine(program, arguments).toStdString());
    if (!input.isEmpty())
        process->write(input);
    process->closeWriteChannel();
    if (!process->waitForFinished(int(limit.count()))) {
        process->kill();
        process->waitForFinished();
        throw TestBedError("too slow: " + commandLine(program, arguments).toStdString());
    }
    const QString output = QString::fromUtf8(process->readAllStandardOutput());
    if (process->exitStatus() != QProcess::NormalExit || process->exitCode() != 0)
        throw TestBedError(commandLine(program, arguments).toStdString() + " failed in node " + std::to_string(node)
            + ": " + process->readAllStandardError().toStdString()
            + (input.isEmpty() ? "" : "\ninput:\n" + input.toStdString()));
    return output;
}

std::unique_ptr<BedProcess> NetworkTestBed::startProcess(int node, const QString &program, const QStringList &arguments)
{
    auto process = _processIn(node);
    process->start(program, arguments);
    if (!process->waitForStarted(10000))
        throw TestBedError("cannot start " + commandLine(program, arguments).toStdString());
    _processes.removeIf([](const QPointer<QProcess> &started) { return started.isNull(); });
    _processes.append(process.get());
    return std::make_unique<BedProcess>(std::move(process));
}

Json NetworkTestBed::runInside(
    int node, const QString &routine, const Json &arguments, std::chrono::milliseconds limit) const
{
    return runRoutineIn(_processIn(node), routine, arguments, limit);
}

void NetworkTestBed::setSysctl(int node, const QString &netPath, const QString &value)
{
    const QByteArray path = QFile::encodeName(QStringLiteral("/proc/sys/net/") + netPath);
    const QByteArray text = value.toUtf8();
    int error = 0;
    insideNamespace(_namespaces.at(node), [&] {
        const int file = ::open(path.constData(), O_WRONLY | O_CLOEXEC);
        if (file < 0 || ::write(file, text.constData(), size_t(text.size())) != text.size())
            error = errno;
        if (file >= 0)
            ::close(file);
    });
    if (error != 0)
        throw TestBedError("cannot set net/" + netPath.toStdString() + " in node " + std::to_string(node) + ": "
            + errnoText(error).toStdString());
}

QString NetworkTestBed::sysctl(int node, const QString &netPath) const
{
    QString value;
    insideNamespace(_namespaces.at(node), [&] {
        QFile file(QStringLiteral("/proc/sys/net/") + netPath);
        if (file.open(QIODevice::ReadOnly))
            value = QString::fromUtf8(file.readAll()).trimmed();
    });
    return value;
}

void NetworkTestBed::_build()
{
    const int nodes = _layout.routers + 2;
    for (int node = 0; node < nodes; ++node)
        _namespaces.append(newNamespace());
    const QString ip = systemToolPath(QStringLiteral("ip"));
    // Each link is made in its near node, its far end placed straight into the next namespace (named by
    // this process's descriptor), so no interface ever appears in the machine's own namespace.
    for (int link = 0; link + 1 < nodes; ++link) {
        const QString farNamespace = QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(_namespaces[link + 1]);
        run(link, ip,
            { QStringLiteral("link"), QStringLiteral("add"), QStringLiteral("name"), _interface(link, true),
                QStringLiteral("type"), QStringLiteral("veth"), QStringLiteral("peer"), QStringLiteral("name"),
                _interface(link, false), QStringLiteral("netns"), farNamespace });
    }
    for (int node = 0; node < nodes; ++node)
        _configureNode(node);
    for (const int masquerading : std::as_const(_layout.masqueradingRouters))
        _applyFilters(router(masquerading));
}

void NetworkTestBed::_configureNode(int node)
{
    const int last = _layout.routers + 1;
    const bool isRouter = node > 0 && node < last;
    // Before the links come up, so no packet is handled with the defaults.
    setSysctl(node, QStringLiteral("ipv4/icmp_ratelimit"), QStringLiteral("0"));
    // The machine-wide ICMP budget is per namespace on recent kernels only; where it is shared, the
    // per-destination limit above is what matters.
    try {
        setSysctl(node, QStringLiteral("ipv4/icmp_msgs_per_sec"), QStringLiteral("1000000"));
        setSysctl(node, QStringLiteral("ipv4/icmp_msgs_burst"), QStringLiteral("1000000"));
    } catch (const TestBedError &) {
    }
    setSysctl(node, QStringLiteral("ipv4/conf/all/rp_filter"), QStringLiteral("0"));
    setSysctl(node, QStringLiteral("ipv4/conf/default/rp_filter"), QStringLiteral("0"));
    if (isRouter) {
        setSysctl(node, QStringLiteral("ipv4/ip_forward"), QStringLiteral("1"));
        setSysctl(node, QStringLiteral("ipv4/icmp_errors_use_inbound_ifaddr"), QStringLiteral("1"));
    }
    if (node == client())
        setSysctl(node, QStringLiteral("ipv4/ping_group_range"), QStringLiteral("0 2147483647"));

    QStringList batch { QStringLiteral("link set lo up") };
    if (node > 0) {
        batch << QStringLiteral("addr add %1/%2 dev west").arg(farAddress(node - 1)).arg(_prefixLength(node - 1))
              << QStringLiteral("link set west up");
    }
    if (node < last) {
        batch << QStringLiteral("addr add %1/%2 dev east").arg(nearAddress(node)).arg(_prefixLength(node))
              << QStringLiteral("link set east up");
    }
    // Toward the target: the default route along the chain (the last router has none, so what lies
    // beyond the target's link is unreachable there). Toward the client: every link behind the west end.
    if (node < _layout.routers)
        batch << QStringLiteral("route add default via %1 dev east").arg(farAddress(node));
    if (node == last)
        batch << QStringLiteral("route add default via %1 dev west").arg(nearAddress(node - 1));
    if (isRouter) {
        for (int link = 0; link + 1 < node; ++link)
            batch << QStringLiteral("route add %1 via %2 dev west").arg(linkSubnet(link), nearAddress(node - 1));
    }
    run(node, systemToolPath(QStringLiteral("ip")), { QStringLiteral("-batch"), QStringLiteral("-") },
        (batch.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
}

void NetworkTestBed::_applyFilters(int routerNumber)
{
    const HopBehaviour behaviour = _behaviours.at(routerNumber - 1);
    QStringList output;
    QStringList forward;
    if (behaviour == HopBehaviour::silent || behaviour == HopBehaviour::blackHole)
        output << QStringLiteral("icmp type { time-exceeded, destination-unreachable } drop");
    if (behaviour == HopBehaviour::rejects)
        forward << QStringLiteral("reject with icmp type admin-prohibited");
    if (behaviour == HopBehaviour::blackHole)
        forward << QStringLiteral("drop");
    if (behaviour == HopBehaviour::losesHalfTowardTarget)
        forward << QStringLiteral("oifname \"east\" numgen random mod 2 == 0 drop");
    const bool masquerades = _layout.masqueradingRouters.contains(routerNumber);

    // Declaring the table first makes the delete safe when it does not exist yet.
    QString rules = QStringLiteral("table ip lagwarden_bed\ndelete table ip lagwarden_bed\n");
    if (!output.isEmpty() || !forward.isEmpty() || masquerades) {
        rules += QStringLiteral("table ip lagwarden_bed {\n");
        if (!output.isEmpty())
            rules += QStringLiteral("  chain output { type filter hook output priority 0; policy accept; %1; }\n")
                         .arg(output.join(QStringLiteral("; ")));
        if (!forward.isEmpty())
            rules += QStringLiteral("  chain forward { type filter hook forward priority 0; policy accept; %1; }\n")
                         .arg(forward.join(QStringLiteral("; ")));
        if (masquerades)
            rules += QStringLiteral("  chain postrouting { type nat hook postrouting priority 100; oifname \"east\" "
                                    "masquerade; }\n");
        rules += QStringLiteral("}\n");
    }
    run(routerNumber, systemToolPath(QStringLiteral("nft")), { QStringLiteral("-f"), QStringLiteral("-") },
        rules.toUtf8());
}

void NetworkTestBed::setHopBehaviour(int routerNumber, HopBehaviour behaviour)
{
    _behaviours[router(routerNumber) - 1] = behaviour;
    _applyFilters(routerNumber);
}

void NetworkTestBed::shapeLink(int link, LinkDirection direction, TokenBucket bucket)
{
    if (link < 0 || link > _layout.routers)
        throw TestBedError("no link " + std::to_string(link));
    const bool near = direction == LinkDirection::towardTarget;
    run(near ? link : link + 1, systemToolPath(QStringLiteral("tc")),
        { QStringLiteral("qdisc"), QStringLiteral("replace"), QStringLiteral("dev"), _interface(link, near),
            QStringLiteral("root"), QStringLiteral("tbf"), QStringLiteral("rate"), bucket.rate, QStringLiteral("burst"),
            QString::number(bucket.burstBytes), QStringLiteral("latency"),
            QStringLiteral("%1ms").arg(bucket.latencyMs) });
}

void NetworkTestBed::unshapeLink(int link, LinkDirection direction)
{
    if (link < 0 || link > _layout.routers)
        throw TestBedError("no link " + std::to_string(link));
    const bool near = direction == LinkDirection::towardTarget;
    run(near ? link : link + 1, systemToolPath(QStringLiteral("tc")),
        { QStringLiteral("qdisc"), QStringLiteral("del"), QStringLiteral("dev"), _interface(link, near),
            QStringLiteral("root") });
}

void NetworkTestBed::setTargetAnswersEcho(bool answers)
{
    setSysctl(
        target(), QStringLiteral("ipv4/icmp_echo_ignore_all"), answers ? QStringLiteral("0") : QStringLiteral("1"));
}

} // namespace lagwarden::test
