#include <unistd.h>

#include <QCborArray>
#include <QCborMap>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "channels/method_channel.h"
#include "host/app_delegate.h"
#include "host/main_window.h"
#include "host/network_path_monitor.h"
#include "host/performance_sample.h"
#include "host/wifi_link.h"
#include "services/home/link_detail_reader.h"
#include "services/platform/desktop_command_runner.h"
#include "services/platform/macos_wifi_link.h"
#include "support/scripted_host.h"
#include "support/wait_for.h"

#include "desktop_facilities.h"

namespace lagwarden {
namespace {

// App's end of one channel to the host's handlers.
QCoro::Task<QCborValue> call(Messenger &messenger, QString channel, QString method, QCborValue arguments = {})
{
    MethodChannel app(channel, messenger.app());
    return app.invokeMethod(std::move(method), std::move(arguments));
}

ChannelFailure failureOf(QCoro::Task<QCborValue> &&task)
{
    return test::callFailure(std::move(task)).failure();
}

// -- Performance --

TEST(PerformanceChannel, AnswersASampleOfTheSystemsCounters)
{
    Messenger messenger;
    MainWindow window(messenger.host());
    const QCborMap first = test::waitFor(call(messenger, "lagwarden/performance", "sample")).toMap();
    const QCborMap second = test::waitFor(call(messenger, "lagwarden/performance", "sample")).toMap();

    EXPECT_GT(first.value(QStringLiteral("uptimeMicros")).toInteger(), 0);
    EXPECT_GE(second.value(QStringLiteral("uptimeMicros")).toInteger(),
        first.value(QStringLiteral("uptimeMicros")).toInteger());
    EXPECT_EQ(first.value(QStringLiteral("cores")).toInteger(), sysconf(_SC_NPROCESSORS_ONLN));
    EXPECT_GT(first.value(QStringLiteral("physicalBytes")).toInteger(), 0);
    const QCborArray ticks = first.value(QStringLiteral("cpuTicks")).toArray();
    const QCborArray laterTicks = second.value(QStringLiteral("cpuTicks")).toArray();
    ASSERT_EQ(ticks.size(), 4);
    ASSERT_EQ(laterTicks.size(), 4);
    for (qsizetype i = 0; i < 4; ++i) {
        EXPECT_TRUE(ticks[i].isInteger());
        EXPECT_GE(laterTicks[i].toInteger(), ticks[i].toInteger()); // cumulative
    }
    EXPECT_TRUE(first.value(QStringLiteral("selfCpuMicros")).isInteger());
    EXPECT_GE(first.value(QStringLiteral("selfCpuMicros")).toInteger(), 0);
    if (QFileInfo::exists(QStringLiteral("/proc/pressure/memory"))) {
        const qint64 pressure = first.value(QStringLiteral("pressure")).toInteger();
        EXPECT_TRUE(pressure == 1 || pressure == 2 || pressure == 4) << pressure;
    }
    for (auto it = first.cbegin(); it != first.cend(); ++it)
        EXPECT_FALSE(it.value().isNull() || it.value().isUndefined()) << it.key().toString().toStdString();
}

TEST(PerformanceChannel, AnswersEveryOtherMethodNotImplemented)
{
    Messenger messenger;
    MainWindow window(messenger.host());
    EXPECT_EQ(failureOf(call(messenger, "lagwarden/performance", "samples")), ChannelFailure::notImplemented);
    EXPECT_EQ(
        failureOf(call(messenger, "lagwarden/performance", "read", QCborMap { { QStringLiteral("sample"), true } })),
        ChannelFailure::notImplemented);
}

TEST(PerformanceSample, ReadsTheProcessorTicksInTheOrderAppExpects)
{
    using Ticks = std::array<qint64, 4>;
    struct Case {
        const char *name;
        QByteArray stat;
        std::optional<Ticks> expected;
    };
    const Case cases[] = {
        // user nice system idle iowait irq softirq steal guest guest_nice
        { "a current kernel", "cpu  100 5 40 1000 30 2 3 4 7 0\ncpu0 50 2 20 500 15 1 1 2 3 0\nintr 1 2\n",
            Ticks { 100, 40 + 2 + 3 + 4, 1000 + 30, 5 } },
        { "a kernel without the later columns", "cpu 10 1 4 100\n", Ticks { 10, 4, 100, 1 } },
        { "only per-processor lines", "cpu0 10 1 4 100\n", std::nullopt },
        { "too few columns", "cpu 10 1 4\n", std::nullopt },
        { "a column that is no number", "cpu 10 x 4 100 0\n", std::nullopt },
        { "nothing", "", std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cpuTicksFromProcStat(c.stat), c.expected);
    }
}

TEST(PerformanceSample, ReadsTheMemoryPressureLevel)
{
    struct Case {
        QByteArray psi;
        std::optional<int> expected;
    };
    const Case cases[] = {
        { "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n", 1 },
        { "some avg10=9.99 avg60=0.00 avg300=0.00 total=0\nfull avg10=2.00 avg60=0.00 avg300=0.00 total=0\n", 1 },
        { "some avg10=10.00 avg60=1.00 avg300=0.00 total=10\nfull avg10=3.00 avg60=0.00 avg300=0.00 total=0\n", 2 },
        { "some avg10=60.00 avg60=1.00 avg300=0.00 total=10\nfull avg10=12.50 avg60=0.00 avg300=0.00 total=0\n", 4 },
        { "some avg10=15.00 avg60=0.00 avg300=0.00 total=0\n", 2 }, // kernels that report no "full" line
        { "some total=0\n", std::nullopt },
        { "", std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.psi.toStdString());
        EXPECT_EQ(memoryPressureFromPsi(c.psi), c.expected);
    }
}

// -- Wi-Fi link --

WifiLinkReading associated(int mhz, double rate, WifiLinkReading::RateKind kind, int width)
{
    WifiLinkReading reading;
    reading.hasInterface = true;
    reading.poweredOn = true;
    reading.frequencyMhz = mhz;
    reading.txRateMbps = rate;
    reading.rateKind = kind;
    reading.channelWidth = width;
    reading.signalDbm = -52;
    reading.noiseDbm = -94;
    reading.nameDisclosed = true;
    reading.accessPointDisclosed = true;
    return reading;
}

QCborMap linkReply(const char *state)
{
    return QCborMap { { QStringLiteral("locationServicesEnabled"), true },
        { QStringLiteral("locationAuthorization"), QStringLiteral("authorized") },
        { QStringLiteral("state"), QLatin1String(state) } };
}

TEST(WifiLink, TellsTheStatesWithoutLinkKeys)
{
    WifiLinkReading none;
    WifiLinkReading off;
    off.hasInterface = true;
    off.frequencyMhz = 2412; // a switched-off radio says nothing of its last channel
    WifiLinkReading notJoined;
    notJoined.hasInterface = true;
    notJoined.poweredOn = true;
    WifiLinkReading noRate = associated(5180, 0.0, WifiLinkReading::RateKind::vht, 3);

    EXPECT_EQ(wifiLinkReply(none), linkReply("noInterface"));
    EXPECT_EQ(wifiLinkReply(off), linkReply("off"));
    EXPECT_EQ(wifiLinkReply(notJoined), linkReply("notAssociated"));
    EXPECT_EQ(wifiLinkReply(noRate), linkReply("notAssociated"));
}

TEST(WifiLink, DescribesAJoinedLink)
{
    using Kind = WifiLinkReading::RateKind;
    struct Case {
        const char *name;
        WifiLinkReading reading;
        const char *phyMode;
        int channel;
        const char *band;
        int widthMhz;
    };
    const Case cases[] = {
        { "Wi-Fi 6 at 5 GHz", associated(5180, 1200.9, Kind::he, 3), "802.11ax", 36, "5 GHz", 80 },
        { "Wi-Fi 7 at 6 GHz", associated(5955, 2882.4, Kind::eht, 5), "802.11be", 1, "6 GHz", 160 },
        { "802.11ac over 80+80", associated(5745, 866.7, Kind::vht, 4), "802.11ac", 149, "5 GHz", 160 },
        { "802.11n at 2.4 GHz", associated(2437, 144.4, Kind::ht, 2), "802.11n", 6, "2.4 GHz", 40 },
        { "802.11b rate", associated(2412, 11.0, Kind::legacy, 0), "802.11b", 1, "2.4 GHz", 20 },
        { "802.11g rate", associated(2462, 54.0, Kind::legacy, 1), "802.11g", 11, "2.4 GHz", 20 },
        { "channel 14", associated(2484, 5.5, Kind::legacy, 0), "802.11b", 14, "2.4 GHz", 20 },
        { "802.11a", associated(5320, 24.0, Kind::legacy, 1), "802.11a", 64, "5 GHz", 20 },
        { "a 320 MHz channel", associated(6115, 5764.7, Kind::eht, 13), "802.11be", 33, "6 GHz", 0 },
        { "legacy outside the known bands", associated(58320, 6.0, Kind::legacy, 1), "unknown", 0, "unknown", 20 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QCborMap expected = linkReply("associated");
        expected.insert(QStringLiteral("rssiDbm"), -52);
        expected.insert(QStringLiteral("noiseDbm"), -94);
        expected.insert(QStringLiteral("txRateMbps"), *c.reading.txRateMbps);
        expected.insert(QStringLiteral("phyMode"), QLatin1String(c.phyMode));
        expected.insert(QStringLiteral("channel"), c.channel);
        expected.insert(QStringLiteral("band"), QLatin1String(c.band));
        expected.insert(QStringLiteral("channelWidthMhz"), c.widthMhz);
        expected.insert(QStringLiteral("nameDisclosed"), true);
        expected.insert(QStringLiteral("accessPointDisclosed"), true);
        EXPECT_EQ(wifiLinkReply(c.reading), expected);
    }
}

TEST(WifiLink, LeavesOutWhatTheKernelDidNotReport)
{
    WifiLinkReading reading = associated(5180, 433.3, WifiLinkReading::RateKind::vht, 3);
    reading.noiseDbm.reset();
    reading.signalDbm.reset();
    reading.channelWidth.reset();
    reading.nameDisclosed = false;
    const QCborMap reply = wifiLinkReply(reading);
    EXPECT_FALSE(reply.contains(QStringLiteral("noiseDbm")));
    EXPECT_FALSE(reply.contains(QStringLiteral("rssiDbm")));
    EXPECT_EQ(reply.value(QStringLiteral("channelWidthMhz")), QCborValue(0));
    EXPECT_EQ(reply.value(QStringLiteral("nameDisclosed")), QCborValue(false));
    EXPECT_EQ(reply.value(QStringLiteral("accessPointDisclosed")), QCborValue(true));
}

bool machineHasWifi()
{
    const QDir net(QStringLiteral("/sys/class/net"));
    for (const QString &name : net.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (QFileInfo::exists(net.filePath(name + QStringLiteral("/phy80211"))))
            return true;
    return false;
}

TEST(WifiLinkChannel, ReadsThisMachinesLink)
{
    Messenger messenger;
    MainWindow window(messenger.host());
    AppDelegate delegate(test::desktopFacilities(false));
    delegate.applicationDidFinishLaunching(&window);
    const QCborMap reply = test::waitFor(call(messenger, "lagwarden/macos_wifi_link", "read")).toMap();
    if (!machineHasWifi()) {
        EXPECT_EQ(reply, linkReply("noInterface"));
    } else {
        const QString state = reply.value(QStringLiteral("state")).toString();
        EXPECT_TRUE(QStringList({ "off", "notAssociated", "associated" }).contains(state)) << state.toStdString();
    }
    EXPECT_EQ(failureOf(call(messenger, "lagwarden/macos_wifi_link", "scan")), ChannelFailure::notImplemented);
}

// What the host answers, as App reads it: the two halves of the channel agree.
TEST(WifiLinkChannel, AppReadsEveryAnswerOfTheHost)
{
    using Kind = WifiLinkReading::RateKind;
    struct Case {
        const char *name;
        WifiLinkReading reading;
        std::optional<int> channel;
        std::optional<QString> band;
        std::optional<QString> phyMode;
        std::optional<int> width;
        int rate;
    };
    const Case cases[] = {
        { "5 GHz", associated(5180, 1200.9, Kind::he, 3), 36, QStringLiteral("5 GHz"), QStringLiteral("802.11ax"), 80,
            1201 },
        // Channel 1 of 6 GHz: the host's band tells it from channel 1 of 2.4 GHz.
        { "6 GHz channel 1", associated(5955, 2882.4, Kind::eht, 5), 1, QStringLiteral("6 GHz"),
            QStringLiteral("802.11be"), 160, 2882 },
        { "2.4 GHz", associated(2437, 144.4, Kind::ht, 2), 6, QStringLiteral("2.4 GHz"), QStringLiteral("802.11n"), 40,
            144 },
        { "320 MHz", associated(6115, 5764.7, Kind::eht, 13), 33, QStringLiteral("6 GHz"), QStringLiteral("802.11be"),
            std::nullopt, 5765 },
        { "outside the bands", associated(58320, 6.0, Kind::legacy, 1), std::nullopt, std::nullopt, std::nullopt, 20,
            6 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<MacosWifiLink> link = MacosWifiLink::fromMap(wifiLinkReply(c.reading));
        ASSERT_TRUE(link.has_value());
        EXPECT_TRUE(link->associated);
        WifiObservation expected;
        expected.rssiDbm = -52;
        expected.noiseDbm = -94;
        expected.channel = c.channel;
        expected.band = c.band;
        expected.phyMode = c.phyMode;
        expected.channelWidthMhz = c.width;
        expected.txRateMbps = c.rate;
        EXPECT_EQ(link->observation, expected);
    }
    EXPECT_EQ(MacosWifiLink::fromMap(wifiLinkReply(WifiLinkReading {})), MacosWifiLink {});
}

TEST(WifiLinkChannel, TheLinkReaderAsksThisMachinesHost)
{
    Messenger messenger;
    MainWindow window(messenger.host());
    AppDelegate delegate(test::desktopFacilities(false));
    delegate.applicationDidFinishLaunching(&window);
    const auto channel = std::make_shared<const MacosWifiLinkChannel>(messenger.app());
    const std::optional<MacosWifiLink> link = test::waitFor(channel->read());
    ASSERT_TRUE(link.has_value()); // the host always answers with a known state
    if (machineHasWifi())
        GTEST_SKIP() << "this machine has Wi-Fi: its link is whatever it is";
    EXPECT_FALSE(link->associated);
    // No link, told by the host: the profiler is not asked (on Linux there is none) and the record is empty.
    const LinkDetailReader reader(std::make_shared<const ProcessDesktopCommandRunner>(), channel);
    EXPECT_EQ(test::waitFor(reader.read()), LinkDetail {});
}

// -- Network path --

TEST(NetworkPath, DescribesThePathAsTheHostSeesIt)
{
    using R = QNetworkInformation::Reachability;
    using M = QNetworkInformation::TransportMedium;
    struct Case {
        R reachability;
        M medium;
        bool metered;
        const char *kind;
    };
    const Case cases[] = {
        { R::Online, M::WiFi, false, "wifi" },
        { R::Site, M::Ethernet, false, "ethernet" },
        { R::Local, M::Cellular, true, "cellular" },
        { R::Online, M::Bluetooth, false, "other" },
        { R::Online, M::Unknown, false, "other" },
        { R::Unknown, M::Unknown, false, "other" },
        { R::Disconnected, M::WiFi, true, "none" },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(NetworkPathMonitor::describe(c.reachability, c.medium, c.metered),
            (QCborMap { { QStringLiteral("kind"), QLatin1String(c.kind) }, { QStringLiteral("expensive"), c.metered },
                { QStringLiteral("constrained"), false } }));
    }
}

QCoro::Task<MethodReply> recordReport(std::shared_ptr<QList<QCborMap>> reports, MethodCall call)
{
    if (call.method == QLatin1String("network.pathChanged"))
        reports->append(call.arguments.toMap());
    co_return MethodReply::success();
}

TEST(NetworkPath, ReportsThePathAtStartAndEveryUpdateWithTheNextRevision)
{
    Messenger messenger;
    MainWindow window(messenger.host());
    MethodChannel app(QStringLiteral("lagwarden/network_path"), messenger.app());
    auto reports = std::make_shared<QList<QCborMap>>();
    app.setMethodCallHandler([reports](MethodCall call) { return recordReport(reports, std::move(call)); });
    AppDelegate delegate(test::desktopFacilities(false));
    delegate.applicationDidFinishLaunching(&window);
    ASSERT_NE(delegate.pathMonitor(), nullptr);

    ASSERT_TRUE(test::spinUntil([&] { return !reports->isEmpty(); }));
    const QCborMap first = reports->at(0);
    EXPECT_EQ(first.value(QStringLiteral("revision")), QCborValue(1));
    EXPECT_TRUE(QStringList({ "wifi", "ethernet", "cellular", "other", "none" })
                    .contains(first.value(QStringLiteral("kind")).toString()));
    EXPECT_TRUE(first.value(QStringLiteral("expensive")).isBool());
    EXPECT_EQ(first.value(QStringLiteral("constrained")), QCborValue(false));

    // Two updates that describe the same path are both sent, told apart by their revisions (the system
    // may have reported a change of its own meanwhile).
    const qsizetype before = reports->size();
    EXPECT_EQ(delegate.networkPathRevision(), before);
    const QCborMap path = delegate.pathMonitor()->describe();
    emit delegate.pathMonitor()->pathUpdated(path);
    emit delegate.pathMonitor()->pathUpdated(path);
    ASSERT_TRUE(test::spinUntil([&] { return reports->size() >= before + 2; }));
    for (qsizetype i = 0; i < reports->size(); ++i)
        EXPECT_EQ(reports->at(i).value(QStringLiteral("revision")), QCborValue(i + 1));
    for (qsizetype i = before; i < before + 2; ++i) {
        QCborMap expected = path;
        expected.insert(QStringLiteral("revision"), i + 1);
        EXPECT_EQ(reports->at(i), expected);
    }

    delegate.applicationWillTerminate();
    EXPECT_EQ(delegate.pathMonitor(), nullptr);
}

// The reachability backend is loaded once the window's first frame is painted, not on the way to it; a
// window put away before it paints does not hold the watch back either.
TEST(NetworkPath, IsWatchedOnceTheWindowHasPaintedOrIsPutAway)
{
    for (const bool paints : { true, false }) {
        SCOPED_TRACE(paints ? "painted" : "put away");
        Messenger messenger;
        MainWindow window(messenger.host());
        MethodChannel app(QStringLiteral("lagwarden/network_path"), messenger.app());
        auto reports = std::make_shared<QList<QCborMap>>();
        app.setMethodCallHandler([reports](MethodCall call) { return recordReport(reports, std::move(call)); });
        AppDelegate delegate(test::desktopFacilities(false));
        delegate.applicationDidFinishLaunching(&window);
        ASSERT_NE(delegate.pathMonitor(), nullptr);
        QCoreApplication::processEvents();
        EXPECT_FALSE(delegate.pathMonitor()->isStarted());
        EXPECT_TRUE(reports->isEmpty());

        window.show();
        if (!paints)
            window.hide();
        ASSERT_TRUE(test::spinUntil([&] { return delegate.pathMonitor()->isStarted(); }));
        ASSERT_TRUE(test::spinUntil([&] { return !reports->isEmpty(); }));
        EXPECT_EQ(reports->at(0).value(QStringLiteral("revision")), QCborValue(1));
        delegate.applicationWillTerminate();
    }
}

} // namespace
} // namespace lagwarden
