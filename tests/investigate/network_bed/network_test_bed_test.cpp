#include "support/bed_controller_kit.h"
#include "support/network_test_bed.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrl>

#include <gtest/gtest.h>

#include <qcoro/qcoronetworkreply.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/wait_for.h"

namespace lagwarden {
namespace {

using namespace std::chrono;
using test::BedProcess;
using test::NetworkTestBed;

sockaddr_in socketAddress(const std::string &address, int port)
{
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(std::uint16_t(port));
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    return to;
}

// Sends `count` datagrams of `size` bytes at once and collects the echoes for at most 20 s.
LAGWARDEN_BED_ROUTINE(udpBurst)
{
    const int count = arguments.value("count", 1);
    const std::string message(std::size_t(arguments.value("size", 16)), 'x');
    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in to = socketAddress(arguments.at("address").get<std::string>(), arguments.at("port").get<int>());
    const auto started = steady_clock::now();
    for (int i = 0; i < count; ++i)
        ::sendto(socket, message.data(), message.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof(to));
    int received = 0;
    std::string from;
    char buffer[65536];
    const auto deadline = started + seconds(20);
    while (received < count && steady_clock::now() < deadline) {
        pollfd entry { socket, POLLIN, 0 };
        if (::poll(&entry, 1, int(duration_cast<milliseconds>(deadline - steady_clock::now()).count())) <= 0)
            break;
        sockaddr_in sender {};
        socklen_t length = sizeof(sender);
        if (::recvfrom(socket, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr *>(&sender), &length)
            == ssize_t(message.size()))
            ++received;
        char text[INET_ADDRSTRLEN] = {};
        from = ::inet_ntop(AF_INET, &sender.sin_addr, text, sizeof(text));
    }
    ::close(socket);
    return Json { { "received", received }, { "from", from },
        { "elapsedMs", duration_cast<milliseconds>(steady_clock::now() - started).count() } };
}

QCoro::Task<Json> fetch(QString url)
{
    QNetworkAccessManager network;
    QNetworkReply *reply = co_await network.get(QNetworkRequest(QUrl(url)));
    const Json result { { "status", reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() },
        { "bytes", reply->readAll().size() }, { "error", reply->errorString().toStdString() } };
    reply->deleteLater();
    co_return result;
}

// One HTTP request with Qt's own client, whose sockets live on threads of their own.
LAGWARDEN_BED_ROUTINE(httpGet)
{
    return test::waitFor(fetch(QString::fromStdString(arguments.at("url").get<std::string>())));
}

// Builds a bed of its own with a server in it, tells the server's process id and waits to be killed. Run in the
// machine's namespace, by the test of what a killed test process leaves behind.
LAGWARDEN_BED_ROUTINE(buildBedAndWait)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(2));
    auto server = bed.startProcess(bed.target(), LAGWARDEN_UDP_ECHO, {});
    server->readLine();
    std::printf("%lld\n", server->process().processId());
    std::fflush(stdout);
    std::getchar(); // until killed
    return Json::object();
}

// The network namespaces a process holds: those its threads are in and those its descriptors name.
// (Only one process is looked at: a freed namespace's inode number may come back at once for a namespace
// that a parallel test makes.)
std::set<unsigned long> namespacesHeldBy(const QString &pid)
{
    std::set<unsigned long> held;
    const auto readNamespace = [&](const QString &path) {
        QByteArray buffer(64, '\0');
        const QByteArray name = QFile::encodeName(path);
        const ssize_t size = ::readlink(name.constData(), buffer.data(), size_t(buffer.size()));
        const QByteArray text = buffer.left(std::max<ssize_t>(size, 0)); // "net:[4026532281]"
        if (text.startsWith("net:["))
            held.insert(text.mid(5, text.size() - 6).toULong());
    };
    for (const QString &task : QDir("/proc/" + pid + "/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        readNamespace("/proc/" + pid + "/task/" + task + "/ns/net");
    for (const QString &fd : QDir("/proc/" + pid + "/fd").entryList(QDir::Files | QDir::System))
        readNamespace("/proc/" + pid + "/fd/" + fd);
    return held;
}

bool isRunning(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0;
}

class NetworkTestBedTest : public test::BedTest { };

TEST_F(NetworkTestBedTest, NamesTheAddressesOfTheChain)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(4).withCarrierNat(3));
    EXPECT_EQ(bed.clientAddress(), "192.0.2.2");
    EXPECT_EQ(bed.routerAddress(1), "192.0.2.1");
    EXPECT_EQ(bed.routerAddress(2), "198.51.100.2");
    EXPECT_EQ(bed.routerAddress(3), "100.64.2.2");
    EXPECT_EQ(bed.routerAddress(4), "198.51.100.18");
    EXPECT_EQ(bed.nearAddress(4), "203.0.113.254");
    EXPECT_EQ(bed.targetAddress(), "203.0.113.10");
    EXPECT_EQ(bed.linkSubnet(0), "192.0.2.0/24");
    EXPECT_EQ(bed.linkSubnet(1), "198.51.100.0/29");
    EXPECT_EQ(bed.linkSubnet(2), "100.64.2.0/24");
    EXPECT_EQ(bed.linkSubnet(3), "198.51.100.16/29");
    EXPECT_EQ(bed.linkSubnet(4), "203.0.113.0/24");
    // Each router has its two ends, and the client's ping sockets are open to every group.
    const QString addresses = bed.run(bed.router(3), "ip", { "-4", "-o", "addr", "show" });
    EXPECT_TRUE(addresses.contains("west    inet 100.64.2.2/24")) << addresses.toStdString();
    EXPECT_TRUE(addresses.contains("east    inet 198.51.100.17/29")) << addresses.toStdString();
    EXPECT_EQ(bed.sysctl(bed.client(), "ipv4/ping_group_range"), "0\t2147483647");
    EXPECT_EQ(bed.sysctl(bed.router(2), "ipv4/ip_forward"), "1");
    EXPECT_EQ(bed.sysctl(bed.client(), "ipv4/ip_forward"), "0");
}

// What a program in a node reads of the kernel's interface list is the node's, and the machine's own
// list stays as it was.
TEST_F(NetworkTestBedTest, ANodeListsItsOwnInterfaces)
{
    const QStringList machine = QDir(QStringLiteral("/sys/class/net")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(2));
    const auto listed = [&bed](int node) {
        return bed.run(node, QStringLiteral("/bin/ls"), { "/sys/class/net" }).split('\n', Qt::SkipEmptyParts);
    };
    EXPECT_EQ(listed(bed.client()), QStringList({ "east", "lo" }));
    EXPECT_EQ(listed(bed.router(1)), QStringList({ "east", "lo", "west" }));
    EXPECT_EQ(listed(bed.target()), QStringList({ "lo", "west" }));
    // A veth is an Ethernet link to the kernel (ARPHRD_ETHER).
    EXPECT_EQ(bed.run(bed.client(), QStringLiteral("/bin/cat"), { "/sys/class/net/east/type" }), "1\n");
    EXPECT_EQ(QDir(QStringLiteral("/sys/class/net")).entryList(QDir::Dirs | QDir::NoDotAndDotDot), machine);
}

TEST_F(NetworkTestBedTest, RunsServersAtTheTargetAndCodeInTheClient)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(3));
    auto echo = bed.startProcess(bed.target(), LAGWARDEN_UDP_ECHO, {});
    const int echoPort = echo->readLine().toInt();
    const Json exchanged = bed.runInside(bed.client(), "udpBurst",
        { { "address", bed.targetAddress().toStdString() }, { "port", echoPort }, { "count", 3 } });
    EXPECT_EQ(exchanged.at("received"), 3);
    EXPECT_EQ(exchanged.at("from"), bed.targetAddress().toStdString());

    auto server = bed.startProcess(bed.target(), LAGWARDEN_MEASUREMENT_SERVER, { "--address", "0.0.0.0" });
    const QString port = server->readLine();
    const Json fetched = bed.runInside(bed.client(), "httpGet",
        { { "url", QString("http://%1:%2/__down?bytes=1000").arg(bed.targetAddress(), port).toStdString() } });
    EXPECT_EQ(fetched.at("status"), 200) << fetched.dump();
    EXPECT_EQ(fetched.at("bytes"), 1000);
}

TEST_F(NetworkTestBedTest, ATokenBucketHoldsALinkToItsRate)
{
    NetworkTestBed bed(test::NetworkTestBedLayout::chain(2));
    auto echo = bed.startProcess(bed.target(), LAGWARDEN_UDP_ECHO, {});
    const int port = echo->readLine().toInt();
    const Json burst { { "address", bed.targetAddress().toStdString() }, { "port", port }, { "count", 20 },
        { "size", 1000 } };
    // 20 echoes of 1042 bytes on the wire through 160 kbit/s (20,000 bytes/s), less the 1600-byte burst,
    // take at least 0.96 s.
    bed.shapeLink(1, test::LinkDirection::towardClient, { "160kbit", 1600, 5000 });
    const Json shaped = bed.runInside(bed.client(), "udpBurst", burst);
    EXPECT_EQ(shaped.at("received"), 20);
    EXPECT_GE(shaped.at("elapsedMs").get<int>(), 900);
    bed.unshapeLink(1, test::LinkDirection::towardClient);
    EXPECT_EQ(bed.runInside(bed.client(), "udpBurst", burst).at("received"), 20);
}

TEST_F(NetworkTestBedTest, LeavesNoNamespaceOrServerBehind)
{
    std::set<unsigned long> inodes;
    qint64 serverPid = 0;
    // Outlives the bed, which must end it.
    std::unique_ptr<BedProcess> server;
    {
        NetworkTestBed bed(test::NetworkTestBedLayout::chain(2));
        server = bed.startProcess(bed.target(), LAGWARDEN_UDP_ECHO, {});
        server->readLine();
        serverPid = server->process().processId();
        for (int node = 0; node <= bed.target(); ++node)
            inodes.insert(bed.namespaceInode(node));
        EXPECT_EQ(inodes.size(), 4u);
        EXPECT_TRUE(namespacesHeldBy(QString::number(serverPid)).contains(bed.namespaceInode(bed.target())));
        EXPECT_TRUE(namespacesHeldBy("self").contains(bed.namespaceInode(bed.client())));
    }
    EXPECT_FALSE(isRunning(serverPid));
    // With its server gone and this process holding none of them, nothing keeps the namespaces.
    for (const unsigned long inode : namespacesHeldBy("self"))
        EXPECT_FALSE(inodes.contains(inode)) << inode;
}

TEST_F(NetworkTestBedTest, AKilledTestProcessLeavesNoServerBehind)
{
    QProcess owner;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("LAGWARDEN_BED_ROUTINE", "buildBedAndWait");
    environment.insert("LAGWARDEN_BED_ARGUMENTS", "{}");
    owner.setProcessEnvironment(environment);
    owner.start(QCoreApplication::applicationFilePath(), {});
    ASSERT_TRUE(owner.waitForStarted());
    ASSERT_TRUE(owner.waitForReadyRead(60000)) << owner.readAllStandardError().toStdString();
    const qint64 serverPid = QString::fromUtf8(owner.readLine()).trimmed().toLongLong();
    ASSERT_GT(serverPid, 0);
    EXPECT_TRUE(isRunning(serverPid));

    owner.kill();
    ASSERT_TRUE(owner.waitForFinished());
    // The kernel ends the server with its parent (PR_SET_PDEATHSIG); the namespaces had no other holder.
    EXPECT_TRUE(test::spinUntil([&] { return !isRunning(serverPid); }, seconds(20)));
}

} // namespace
} // namespace lagwarden
