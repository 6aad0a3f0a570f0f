#include <QCborArray>
#include <QCborMap>

#include <gtest/gtest.h>

#include "core/json.h"
#include "measurement_server.h"
#include "services/home/connection_test_service.h"
#include "services/home/link_detail_reader.h"
#include "services/investigate/wifi_context.h"
#include "services/platform/macos_wifi_link.h"
#include "support/catalog_stand_in.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/recorded_output.h"
#include "support/scripted_host.h"
#include "support/short_connection_test.h"
#include "support/wait_for.h"

namespace lagwarden {

void PrintTo(const WifiObservation &o, std::ostream *out)
{
    const auto text = [](const std::optional<QString> &v) { return v ? v->toStdString() : std::string("-"); };
    const auto number = [](const std::optional<int> &v) { return v ? std::to_string(*v) : std::string("-"); };
    *out << "{ssid " << text(o.ssid) << ", bssid " << text(o.bssid) << ", rssi " << number(o.rssiDbm) << ", channel "
         << number(o.channel) << ", band " << text(o.band) << ", rate " << number(o.txRateMbps) << ", noise "
         << number(o.noiseDbm) << ", phy " << text(o.phyMode) << ", width " << number(o.channelWidthMhz) << "}";
}

void PrintTo(const LinkDetail &d, std::ostream *out)
{
    const auto text = [](const std::optional<QString> &v) { return v ? v->toStdString() : std::string("-"); };
    const auto number = [](const std::optional<int> &v) { return v ? std::to_string(*v) : std::string("-"); };
    *out << "{band " << text(d.band) << ", width " << number(d.channelWidthMhz) << ", type " << text(d.interfaceType)
         << ", noise " << number(d.noiseDbm) << ", phy " << text(d.phyMode) << ", signal " << number(d.signalDbm)
         << ", rate " << number(d.txRateMbps) << "}";
}

namespace {

const QString channel = QStringLiteral("lagwarden/macos_wifi_link");
const QStringList profilerArguments { QStringLiteral("SPAirPortDataType"), QStringLiteral("-json") };

// JSON as the channel carries it: integers stay integers and reals reals, which the JSON reader of Qt
// would fold together.
QCborValue cborOf(const Json &value)
{
    if (value.is_object()) {
        QCborMap map;
        for (auto it = value.begin(); it != value.end(); ++it)
            map.insert(QString::fromStdString(it.key()), cborOf(it.value()));
        return map;
    }
    if (value.is_array()) {
        QCborArray list;
        for (const Json &entry : value)
            list.append(cborOf(entry));
        return list;
    }
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_boolean())
        return value.get<bool>();
    if (value.is_number_integer())
        return qint64(value.get<qint64>());
    if (value.is_number())
        return value.get<double>();
    return QCborValue(nullptr);
}

QCborMap recordedAnswer(const QString &name)
{
    const std::optional<Json> json = json::parse(test::recordedOutput(QStringLiteral("macos/wifi/") + name).toUtf8());
    if (!json)
        throw std::runtime_error("recorded answer is not JSON");
    return cborOf(*json).toMap();
}

QCborMap associated(std::initializer_list<std::pair<const char *, QCborValue>> values)
{
    QCborMap map;
    map.insert(QStringLiteral("state"), QStringLiteral("associated"));
    for (const auto &[key, value] : values)
        map.insert(QString::fromLatin1(key), value);
    return map;
}

TEST(WifiBand, TellsTheBandOfAChannelOnlyWhenTheNumberBelongsToOneBand)
{
    struct Case {
        std::optional<int> channel;
        std::optional<QString> phyMode;
        std::optional<QString> band;
    };
    const Case cases[] = {
        { 149, std::nullopt, std::nullopt }, // a 5 GHz and a 6 GHz channel
        { 149, QStringLiteral("802.11ac"), QStringLiteral("5 GHz") }, // no 6 GHz before 802.11ax
        { 149, QStringLiteral("802.11ax"), std::nullopt },
        { 36, std::nullopt, QStringLiteral("5 GHz") },
        { 6, std::nullopt, QStringLiteral("2.4 GHz") },
        { 11, QStringLiteral("802.11ax"), QStringLiteral("2.4 GHz") },
        { 1, std::nullopt, std::nullopt }, // 2.4 GHz channel 1 or 6 GHz channel 1
        { 1, QStringLiteral("802.11n"), QStringLiteral("2.4 GHz") },
        { 37, std::nullopt, QStringLiteral("6 GHz") }, // no 5 GHz channel has that number
        { 181, std::nullopt, QStringLiteral("6 GHz") },
        { 233, QStringLiteral("802.11be"), QStringLiteral("6 GHz") },
        { 50, std::nullopt, QStringLiteral("5 GHz") }, // in no plan: by range
        { 240, std::nullopt, QStringLiteral("6 GHz") },
        { 0, std::nullopt, std::nullopt },
        { std::nullopt, std::nullopt, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.channel.value_or(-1));
        SCOPED_TRACE(c.phyMode.value_or(QStringLiteral("-")).toStdString());
        EXPECT_EQ(wifiBandOfChannel(c.channel, c.phyMode), c.band);
    }
}

TEST(MacosWifiLink, DecodesTheStatesAndOnlyRecognisedStates)
{
    const auto state = [](QCborValue value) {
        QCborMap map;
        map.insert(QStringLiteral("state"), value);
        return map;
    };
    for (const char *name : { "noInterface", "off", "notAssociated" })
        EXPECT_EQ(MacosWifiLink::fromMap(state(QString::fromLatin1(name))), MacosWifiLink {}) << name;
    EXPECT_EQ(MacosWifiLink::fromMap(state(QStringLiteral("associated"))), (MacosWifiLink { true, {} }));
    EXPECT_EQ(MacosWifiLink::fromMap(state(QStringLiteral("roaming"))), std::nullopt);
    EXPECT_EQ(MacosWifiLink::fromMap(state(1)), std::nullopt);
    EXPECT_EQ(MacosWifiLink::fromMap(QCborMap {}), std::nullopt);
    EXPECT_EQ(MacosWifiLink::fromMap(recordedAnswer(QStringLiteral("channel-state-missing.json"))), std::nullopt);
}

TEST(MacosWifiLink, KeepsEachLinkValueOnlyInItsRange)
{
    struct Case {
        const char *what;
        QCborMap map;
        WifiObservation expected;
    };
    WifiObservation rate867;
    rate867.txRateMbps = 867;
    WifiObservation signal120;
    signal120.rssiDbm = -120;
    WifiObservation noise1;
    noise1.noiseDbm = -1;
    WifiObservation width160;
    width160.channelWidthMhz = 160;
    WifiObservation band5FromHost;
    band5FromHost.channel = 1;
    band5FromHost.band = QStringLiteral("5 GHz"); // the host's band is taken as it is
    WifiObservation band24;
    band24.channel = 6;
    band24.band = QStringLiteral("2.4 GHz");
    WifiObservation band6;
    band6.channel = 181;
    band6.band = QStringLiteral("6 GHz");
    WifiObservation ambiguous;
    ambiguous.channel = 149;
    WifiObservation ambiguousOld;
    ambiguousOld.channel = 149;
    ambiguousOld.phyMode = QStringLiteral("802.11ac");
    ambiguousOld.band = QStringLiteral("5 GHz");
    WifiObservation phyAx;
    phyAx.phyMode = QStringLiteral("802.11ax");
    const Case cases[] = {
        { "rate 866.7", associated({ { "txRateMbps", 866.7 } }), rate867 },
        { "rate 0", associated({ { "txRateMbps", 0.0 } }), {} },
        { "rate negative", associated({ { "txRateMbps", -5 } }), {} },
        { "rate 100000", associated({ { "txRateMbps", 100000 } }), {} },
        { "rate text", associated({ { "txRateMbps", QStringLiteral("866") } }), {} },
        { "rssi 0", associated({ { "rssiDbm", 0 } }), {} },
        { "rssi -121", associated({ { "rssiDbm", -121 } }), {} },
        { "rssi -120", associated({ { "rssiDbm", -120 } }), signal120 },
        { "rssi real", associated({ { "rssiDbm", -60.0 } }), {} },
        { "noise -1", associated({ { "noiseDbm", -1 } }), noise1 },
        { "width 0", associated({ { "channelWidthMhz", 0 } }), {} },
        { "width 320", associated({ { "channelWidthMhz", 320 } }), {} },
        { "width 160", associated({ { "channelWidthMhz", 160 } }), width160 },
        { "channel 0", associated({ { "channel", 0 }, { "band", QStringLiteral("unknown") } }), {} },
        { "host band", associated({ { "channel", 1 }, { "band", QStringLiteral("5 GHz") } }), band5FromHost },
        { "unknown band, 6", associated({ { "channel", 6 }, { "band", QStringLiteral("unknown") } }), band24 },
        { "unknown band, 181", associated({ { "channel", 181 }, { "band", QStringLiteral("unknown") } }), band6 },
        { "unknown band, 149", associated({ { "channel", 149 }, { "band", QStringLiteral("unknown") } }), ambiguous },
        { "unknown band, 149, 802.11ac",
            associated({ { "channel", 149 }, { "band", QStringLiteral("unknown") },
                { "phyMode", QStringLiteral("802.11ac") } }),
            ambiguousOld },
        { "no channel", associated({ { "band", QStringLiteral("unknown") } }), {} },
        { "phy unknown", associated({ { "phyMode", QStringLiteral("unknown") } }), {} },
        { "phy ax", associated({ { "phyMode", QStringLiteral("802.11ax") } }), phyAx },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(MacosWifiLink::fromMap(c.map), (MacosWifiLink { true, c.expected }));
    }
}

TEST(WifiContext, ReadsTheCurrentNetworkOfRecordedProfilerReports)
{
    WifiObservation fiveGhz;
    fiveGhz.ssid = QStringLiteral("Attic Mesh");
    fiveGhz.bssid = QStringLiteral("a4:2b:b0:1:2:3");
    fiveGhz.rssiDbm = -58;
    fiveGhz.channel = 149;
    fiveGhz.band = QStringLiteral("5 GHz");
    fiveGhz.txRateMbps = 866;
    EXPECT_EQ(
        WifiContext::parseMacos(test::recordedOutput(QStringLiteral("macos/wifi/system-profiler-airport-5ghz.json"))),
        fiveGhz);

    // The first interface's key holds no map; the second holds a list whose first entry is one.
    WifiObservation twoGhz;
    twoGhz.ssid = QStringLiteral("Cafe Guest");
    twoGhz.rssiDbm = -71;
    twoGhz.channel = 6;
    twoGhz.band = QStringLiteral("2.4 GHz");
    twoGhz.txRateMbps = 144;
    EXPECT_EQ(WifiContext::parseMacos(
                  test::recordedOutput(QStringLiteral("macos/wifi/system-profiler-airport-2ghz-list.json"))),
        twoGhz);

    EXPECT_TRUE(WifiContext::parseMacos(
        test::recordedOutput(QStringLiteral("macos/wifi/system-profiler-airport-disconnected.json")))
                    .isEmpty());
}

TEST(WifiContext, ReadsEachFieldOnItsOwn)
{
    const auto current = [](const char *fields) {
        return WifiContext::parseMacos(
            QStringLiteral(R"({"a":[{"spairport_current_network_information":{%1}}]})").arg(QString::fromUtf8(fields)));
    };
    EXPECT_TRUE(WifiContext::parseMacos(QStringLiteral("not json")).isEmpty());
    EXPECT_TRUE(WifiContext::parseMacos(QString()).isEmpty());
    EXPECT_TRUE(current("").isEmpty());

    EXPECT_EQ(current(R"x("spairport_network_channel":"36 (6GHz, 160MHz)")x").band, QStringLiteral("6 GHz"));
    EXPECT_EQ(current(R"x("spairport_network_channel":" 11")x").channel, 11);
    EXPECT_EQ(current(R"x("spairport_network_channel":" 11")x").band, QStringLiteral("2.4 GHz"));
    EXPECT_EQ(current(R"x("spairport_network_channel":"37")x").band, QStringLiteral("6 GHz"));
    EXPECT_EQ(current(R"x("spairport_network_channel":"149")x").band, std::nullopt);
    EXPECT_EQ(current(R"x("spairport_network_channel":44)x").channel, 44);
    EXPECT_EQ(current(R"x("spairport_network_channel":"auto")x").channel, std::nullopt);
    EXPECT_EQ(current(R"x("_name":"disconnected","spairport_network_bssid":"  ")x").ssid, std::nullopt);
    EXPECT_EQ(current(R"x("spairport_signal_noise":"-121 dBm / -92 dBm")x").rssiDbm, std::nullopt);
    EXPECT_EQ(current(R"x("spairport_signal_noise":"-120dBm")x").rssiDbm, -120);
    EXPECT_EQ(current(R"x("spairport_network_rate":"144.5 Mbps")x").txRateMbps, 144);
    EXPECT_EQ(current(R"x("spairport_network_rate":"144 Mbps")x").txRateMbps, std::nullopt);
    EXPECT_EQ(current(R"x("spairport_network_rate":"300.0")x").txRateMbps, 300);
    EXPECT_EQ(current(R"x("spairport_network_rate":1300)x").txRateMbps, 1300);
}

class LinkDetailReaderTest : public ::testing::Test {
protected:
    LinkDetail read(bool withHost = true)
    {
        const LinkDetailReader reader(commands,
            withHost ? std::make_shared<const MacosWifiLinkChannel>(host.appMessenger()) : nullptr,
            std::chrono::seconds(15));
        return test::waitFor(reader.read());
    }
    void profilerAnswers(test::FakeCommandResponse response)
    {
        commands->script(QStringLiteral("system_profiler"), profilerArguments, response);
    }
    void profilerPrints(const QString &recorded)
    {
        profilerAnswers(
            test::FakeCommandResponse::exits(0, test::recordedOutput(QStringLiteral("macos/wifi/") + recorded)));
    }

    test::ScriptedHost host;
    std::shared_ptr<test::FakeCommandRunner> commands = std::make_shared<test::FakeCommandRunner>();
};

TEST_F(LinkDetailReaderTest, TakesTheHostsLinkWhenItHasARate)
{
    host.answer(channel, QStringLiteral("read"), recordedAnswer(QStringLiteral("channel-associated.json")));
    LinkDetail expected;
    expected.band = QStringLiteral("6 GHz"); // channel 37 with the band unknown
    expected.channelWidthMhz = 160;
    expected.interfaceType = QStringLiteral("wifi");
    expected.noiseDbm = -94;
    expected.phyMode = QStringLiteral("802.11ax");
    expected.signalDbm = -61;
    expected.txRateMbps = 1201;
    EXPECT_EQ(read(), expected);
    EXPECT_TRUE(commands->calls().isEmpty());
    const QList<MethodCall> calls = host.calls(channel);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].method, QStringLiteral("read"));
    EXPECT_TRUE(calls[0].arguments.isNull());
}

TEST_F(LinkDetailReaderTest, ReadsTheProfilerWhenTheHostGivesNoRate)
{
    host.answer(channel, QStringLiteral("read"), recordedAnswer(QStringLiteral("channel-associated-no-rate.json")));
    profilerPrints(QStringLiteral("system-profiler-airport-5ghz.json"));
    LinkDetail expected;
    expected.band = QStringLiteral("5 GHz");
    expected.interfaceType = QStringLiteral("wifi");
    expected.signalDbm = -58; // the profiler's, not the host's -55
    expected.txRateMbps = 866;
    EXPECT_EQ(read(), expected);
    const QList<test::FakeCommandCall> calls = commands->calls();
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].arguments, profilerArguments);
    EXPECT_EQ(calls[0].timeout, std::chrono::seconds(15));
}

TEST_F(LinkDetailReaderTest, ReportsNoLinkWithoutRunningTheProfilerWhenTheHostSaysOff)
{
    host.answer(channel, QStringLiteral("read"), recordedAnswer(QStringLiteral("channel-off.json")));
    EXPECT_EQ(read(), LinkDetail {});
    EXPECT_TRUE(commands->calls().isEmpty());
}

TEST_F(LinkDetailReaderTest, FallsBackOnTheProfilerWhenTheHostCannotAnswer)
{
    profilerPrints(QStringLiteral("system-profiler-airport-2ghz-list.json"));
    LinkDetail expected;
    expected.band = QStringLiteral("2.4 GHz");
    expected.interfaceType = QStringLiteral("wifi");
    expected.signalDbm = -71;
    expected.txRateMbps = 144;

    EXPECT_EQ(read(false), expected); // no host at all
    EXPECT_EQ(read(), expected); // no handler
    host.open(channel);
    EXPECT_EQ(read(), expected); // not implemented
    host.fail(channel, QStringLiteral("read"), QStringLiteral("ERR_WIFI"), QStringLiteral("no client"));
    EXPECT_EQ(read(), expected);
    host.answer(channel, QStringLiteral("read"), recordedAnswer(QStringLiteral("channel-state-missing.json")));
    EXPECT_EQ(read(), expected);
    host.answer(channel, QStringLiteral("read"), QStringLiteral("associated")); // no map
    EXPECT_EQ(read(), expected);
    EXPECT_EQ(commands->calls().size(), 6);
}

TEST_F(LinkDetailReaderTest, AProfilerThatFailsGivesNoLink)
{
    const test::FakeCommandResponse failures[] = {
        test::FakeCommandResponse::unavailable(),
        test::FakeCommandResponse::timesOut(),
        test::FakeCommandResponse::undecodable(),
        test::FakeCommandResponse::exits(
            1, test::recordedOutput(QStringLiteral("macos/wifi/system-profiler-airport-5ghz.json"))),
        test::FakeCommandResponse::exits(0, QStringLiteral("{\"SPAirPortDataType\":")),
    };
    for (const test::FakeCommandResponse &failure : failures) {
        profilerAnswers(failure);
        EXPECT_EQ(read(false), LinkDetail {});
    }
}

TEST_F(LinkDetailReaderTest, NoiseModeAndWidthAloneAreNoLink)
{
    // The host reports them without a rate; the profiler finds nothing either.
    host.answer(channel, QStringLiteral("read"),
        associated({ { "noiseDbm", -90 }, { "phyMode", QStringLiteral("802.11ax") }, { "channelWidthMhz", 80 } }));
    profilerPrints(QStringLiteral("system-profiler-airport-disconnected.json"));
    EXPECT_EQ(read(), LinkDetail {});
}

TEST_F(LinkDetailReaderTest, GivesTheConnectionTestsResultsTheirLinkContext)
{
    MeasurementServer server;
    server.start();
    host.answer(channel, QStringLiteral("read"), recordedAnswer(QStringLiteral("channel-associated.json")));
    const auto reader = std::make_shared<const LinkDetailReader>(
        commands, std::make_shared<const MacosWifiLinkChannel>(host.appMessenger()));
    test::FakeClock clock;
    ConnectionTestService service(
        QString::fromStdString(server.baseUrl()), test::catalogFollowingTheSystem(),
        [reader] { return reader->read(); }, {}, clock, test::shortConnectionTestTimings());
    const ConnectionTestResult result = test::waitFor(service.run(test::withShortPhases()), std::chrono::seconds(60));
    EXPECT_EQ(result.context.wifiBand, QStringLiteral("6 GHz"));
    EXPECT_EQ(result.context.wifiTxRateMbps, 1201);
    EXPECT_EQ(result.context.wifiSignalDbm, -61);
    EXPECT_EQ(result.context.wifiNoiseDbm, -94);
    EXPECT_EQ(result.context.wifiPhyMode, QStringLiteral("802.11ax"));
    EXPECT_EQ(result.context.wifiChannelWidthMhz, 160);
    EXPECT_EQ(result.context.interfaceType, QStringLiteral("wifi"));
}

} // namespace
} // namespace lagwarden
