#include "models/home/connection_test_result.h"

#include <QFile>

#include <gtest/gtest.h>

#include "models/app/json_read_error.h"
#include "models/home/connection_verdict.h"
#include "models/home/link_detail.h"
#include "models/home/significant_rise.h"

namespace lagwarden {
namespace {

Json fixture(const char *name)
{
    QFile file(QStringLiteral(LAGWARDEN_MODEL_FIXTURES "/") + QString::fromLatin1(name));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(std::string("missing fixture ") + name);
    const auto json = json::parse(file.readAll());
    if (!json)
        throw std::runtime_error(std::string("fixture is not JSON: ") + name);
    return *json;
}

Json parsed(const char *text)
{
    return *json::parse(QByteArray(text));
}

QList<double> counting(int n, double from = 1.0)
{
    QList<double> samples;
    for (int i = 0; i < n; ++i)
        samples.append(from + i);
    return samples;
}

TEST(ConnectionTestResultJson, FullResultRoundTripsToTheSameBytes)
{
    const Json stored = fixture("full_result.json");
    const ConnectionTestResult result = ConnectionTestResult::fromJson(stored);

    EXPECT_EQ(result.timestamp, *parseIsoInstant(QStringLiteral("2024-05-01T18:04:09.512345")));
    EXPECT_EQ(result.measurementMethod, QStringLiteral("load:10:16:true"));
    EXPECT_EQ(result.bytesTransferred, 734003200);
    EXPECT_TRUE(result.byteLimited);
    EXPECT_EQ(result.loadedLatencyCombinedMs, 67.4);
    EXPECT_EQ(result.idleSamplesMs, (QList<double> { 12.5, 11.0, 13.25, 12.0 }));
    EXPECT_EQ(result.context.city, QStringLiteral("Zürich"));
    EXPECT_EQ(result.context.asn, 64512);
    EXPECT_EQ(result.context.wifiSignalDbm, -58);
    ASSERT_TRUE(result.localization.has_value());
    EXPECT_EQ(result.localization->verdict, LocalizationVerdict::localNetwork);
    EXPECT_EQ(result.localization->evidence.size(), 2);

    // Key order, reals with their fraction, the microseconds of the time and the derived profiles: the
    // writer gives back exactly what it once wrote.
    EXPECT_EQ(json::dump(result.toJson()), json::dump(stored));
    EXPECT_EQ(ConnectionTestResult::fromJson(result.toJson()), result);
}

TEST(ConnectionTestResultJson, SparseResultReadsDefaultsAndWritesOnlyTheKeysWithValues)
{
    const ConnectionTestResult result = ConnectionTestResult::fromJson(fixture("sparse_result_input.json"));
    EXPECT_EQ(result.platform, QStringLiteral("unknown"));
    EXPECT_EQ(result.context, ConnectionContext {});
    EXPECT_FALSE(result.localization.has_value());
    EXPECT_FALSE(result.byteLimited);

    EXPECT_EQ(json::dump(result.toJson()), json::dump(fixture("sparse_result_written.json")));
}

TEST(ConnectionTestResultJson, ReadsNumbersOfEitherKindAndDropsWhatIsNotASample)
{
    const ConnectionTestResult result = ConnectionTestResult::fromJson(parsed(R"({
        "timestamp": "2024-05-01T16:04:09.5Z",
        "byteLimited": "yes",
        "bytesTransferred": 1024.9,
        "downloadMbps": 100,
        "latencySamples": 12.7,
        "measurementMethod": null,
        "idleSamplesMs": [10, "11", null, 12.5, true],
        "loadedUpSamplesMs": {"0": 1},
        "context": null,
        "localization": null,
        "idleProfile": "ignored"
    })"));
    EXPECT_EQ(result.timestamp, Instant::fromMilliseconds(1714579449500)); // "Z" is UTC
    EXPECT_FALSE(result.byteLimited);
    EXPECT_EQ(result.bytesTransferred, 1024);
    EXPECT_EQ(result.downloadMbps, 100.0);
    EXPECT_EQ(result.latencySamples, 12);
    EXPECT_FALSE(result.measurementMethod.has_value());
    EXPECT_EQ(result.idleSamplesMs, (QList<double> { 10.0, 12.5 }));
    EXPECT_TRUE(result.loadedUpSamplesMs.isEmpty());
    EXPECT_EQ(result.context, ConnectionContext {});

    // A whole number read from a real is written back as a whole number, a real read from one as a real.
    const Json written = result.toJson();
    EXPECT_TRUE(written["bytesTransferred"].is_number_integer());
    EXPECT_EQ(json::dump(written["downloadMbps"]), QByteArray("100.0"));
}

TEST(ConnectionTestResultJson, RefusesValuesOfTheWrongKind)
{
    const char *cases[] = {
        R"({})",
        R"({"timestamp": 1714579449})",
        R"({"timestamp": "yesterday"})",
        R"({"timestamp": "2024-13-01T10:00:00"})",
        R"({"timestamp": "2024-05-01T18:04:09", "downloadMbps": "fast"})",
        R"({"timestamp": "2024-05-01T18:04:09", "latencySamples": "20"})",
        R"({"timestamp": "2024-05-01T18:04:09", "platform": 3})",
        R"({"timestamp": "2024-05-01T18:04:09", "measurementMethod": false})",
        R"({"timestamp": "2024-05-01T18:04:09", "context": []})",
        R"({"timestamp": "2024-05-01T18:04:09", "context": {"asn": "13335"}})",
        R"({"timestamp": "2024-05-01T18:04:09", "context": {"city": 5}})",
        R"({"timestamp": "2024-05-01T18:04:09", "localization": "upstream"})",
        R"({"timestamp": "2024-05-01T18:04:09", "localization": {"timestamp": 5}})",
        R"({"timestamp": "2024-05-01T18:04:09", "localization": {"timestamp": "2024-05-01T18:04:10", "verdict": 1}})",
        R"({"timestamp": "2024-05-01T18:04:09", "localization": {"timestamp": "2024-05-01T18:04:10", "gatewayIdleMs": "3"}})",
        R"({"timestamp": "2024-05-01T18:04:09", "localization": {"timestamp": "2024-05-01T18:04:10", "evidence": "x"}})",
        R"([{"timestamp": "2024-05-01T18:04:09"}])",
    };
    for (const char *text : cases) {
        SCOPED_TRACE(text);
        EXPECT_THROW(ConnectionTestResult::fromJson(parsed(text)), JsonReadError);
        EXPECT_FALSE(ConnectionTestResult::tryFromJson(parsed(text)).has_value());
    }
}

TEST(ConnectionTestResultJson, ReadsALocalizationTolerantlyOrNotAtAll)
{
    const ConnectionTestResult withoutTime = ConnectionTestResult::fromJson(
        parsed(R"({"timestamp": "2024-05-01T18:04:09", "localization": {"verdict": "upstream"}})"));
    EXPECT_FALSE(withoutTime.localization.has_value());

    const ConnectionTestResult unknownNames = ConnectionTestResult::fromJson(parsed(R"({
        "timestamp": "2024-05-01T18:04:09",
        "localization": {"timestamp": "2024-05-01T18:04:10", "verdict": "sideways", "confidence": "total",
                         "gatewayIdleMs": 3, "evidence": [4, "kept", null]}
    })"));
    ASSERT_TRUE(unknownNames.localization.has_value());
    EXPECT_EQ(unknownNames.localization->verdict, LocalizationVerdict::indeterminate);
    EXPECT_EQ(unknownNames.localization->confidence, LocalizationConfidence::low);
    EXPECT_EQ(unknownNames.localization->gatewayIdleMs, 3.0);
    EXPECT_FALSE(unknownNames.localization->gatewayAddress.has_value());
    EXPECT_EQ(unknownNames.localization->evidence, QStringList { QStringLiteral("kept") });

    // Absent values are written as null, every key in its place.
    EXPECT_EQ(json::dump(unknownNames.localization->toJson()),
        QByteArray(R"({"timestamp":"2024-05-01T18:04:10.000","verdict":"indeterminate","confidence":"low",)"
                   R"("gatewayAddress":null,"gatewayIdleMs":3.0,"gatewayLoadedMs":null,"internetIdleMs":null,)"
                   R"("internetLoadedMs":null,"evidence":["kept"]})"));
}

TEST(ConnectionTestResultJson, StoresAtMostSixtySamplesPerListButProfilesTheFullLists)
{
    ConnectionTestResult result;
    result.timestamp = *parseIsoInstant(QStringLiteral("2024-05-01T18:04:09"));
    result.latencySamples = 61;
    result.idleSamplesMs = counting(61);
    result.loadedDownSamplesMs = counting(61, 100.0);
    result.loadedUpSamplesMs = counting(61, 200.0);
    result.loadedCombinedSamplesMs = counting(61, 300.0);

    const Json written = result.toJson();
    const std::pair<const char *, double> lists[] = { { "idleSamplesMs", 1.0 }, { "loadedDownSamplesMs", 100.0 },
        { "loadedUpSamplesMs", 200.0 }, { "loadedCombinedSamplesMs", 300.0 } };
    for (const auto &[key, first] : lists) {
        SCOPED_TRACE(key);
        ASSERT_EQ(written[key].size(), 60u);
        EXPECT_EQ(written[key].front().get<double>(), first);
        EXPECT_EQ(written[key].back().get<double>(), first + 59.0); // the 61st sample is not written
    }
    EXPECT_EQ(written["idleProfile"]["maxMs"].get<double>(), 61.0);
    EXPECT_EQ(written["idleProfile"]["sampleCount"].get<int>(), 61);

    const ConnectionTestResult readBack = ConnectionTestResult::fromJson(written);
    EXPECT_EQ(readBack.latencySamples, 61);
    EXPECT_EQ(readBack.idleSamplesMs.size(), 60);
    EXPECT_EQ(readBack.loadedCombinedSamplesMs.size(), 60);
    // At the next write the profiles follow the thinned lists.
    EXPECT_EQ(readBack.toJson()["idleProfile"]["maxMs"].get<double>(), 60.0);
}

TEST(ConnectionTestResultJson, ContextAlwaysWritesAllFourteenKeys)
{
    ConnectionContext context;
    context.isp = QStringLiteral("Example");
    context.wifiNoiseDbm = -90;
    const Json written = context.toJson();
    const char *keys[] = { "city", "region", "country", "isp", "asn", "colo", "networkFingerprint", "interfaceType",
        "wifiTxRateMbps", "wifiSignalDbm", "wifiBand", "wifiNoiseDbm", "wifiPhyMode", "wifiChannelWidthMhz" };
    ASSERT_EQ(written.size(), std::size(keys));
    std::size_t i = 0;
    for (const auto &[key, value] : written.items()) {
        EXPECT_EQ(key, keys[i++]);
        EXPECT_EQ(value.is_null(), key != "isp" && key != "wifiNoiseDbm") << key;
    }
    EXPECT_EQ(ConnectionContext::fromJson(written), context);
    // The measurement server's location answer is read by the same reader.
    EXPECT_EQ(ConnectionContext::fromJson(parsed(R"({"city":"Bern","asn":3303.0,"colo":"ZRH","extra":1})")).asn, 3303);
}

TEST(ConnectionContext, LinkReadingFillsWhatItKnowsAndTheNetworkSetsBothValues)
{
    ConnectionContext context;
    context.city = QStringLiteral("Bern");
    context.wifiBand = QStringLiteral("2.4 GHz");
    context.wifiSignalDbm = -70;

    LinkDetail link;
    link.interfaceType = QStringLiteral("wifi");
    link.signalDbm = -55;
    link.txRateMbps = 1200;
    const ConnectionContext linked = context.withLink(link);
    EXPECT_EQ(linked.city, QStringLiteral("Bern"));
    EXPECT_EQ(linked.interfaceType, QStringLiteral("wifi"));
    EXPECT_EQ(linked.wifiSignalDbm, -55);
    EXPECT_EQ(linked.wifiTxRateMbps, 1200);
    EXPECT_EQ(linked.wifiBand, QStringLiteral("2.4 GHz")); // absent in the reading: kept
    EXPECT_EQ(context.withLink(LinkDetail {}), context);

    const ConnectionContext tied = linked.withNetwork(QStringLiteral("ab12"), QStringLiteral("wifi"));
    EXPECT_EQ(tied.networkFingerprint, QStringLiteral("ab12"));
    // A test whose network changed clears both, also the interface type the link reading set.
    const ConnectionContext untied = tied.withNetwork(std::nullopt, std::nullopt);
    EXPECT_FALSE(untied.networkFingerprint.has_value());
    EXPECT_FALSE(untied.interfaceType.has_value());
    EXPECT_EQ(untied.wifiTxRateMbps, 1200);
}

TEST(ConnectionTestResult, WithLocalizationChangesOnlyTheLocalization)
{
    const ConnectionTestResult result = ConnectionTestResult::fromJson(fixture("full_result.json"));
    const ConnectionTestResult without = result.withLocalization(std::nullopt);
    EXPECT_FALSE(without.localization.has_value());
    EXPECT_FALSE(without.toJson().contains("localization"));
    EXPECT_EQ(without.withLocalization(result.localization), result);
}

struct DerivedCase {
    const char *name;
    double idleBaseline;
    double idle;
    double down;
    double up;
    std::optional<double> combined;
    double worst;
    double increase;
    LoadedPhase phase;
};

TEST(ConnectionTestResult, DerivesTheRiseOfLatencyUnderLoad)
{
    const DerivedCase cases[] = {
        { "idle latency as baseline", 0, 20, 35, 60, std::nullopt, 60, 40, LoadedPhase::up },
        { "idle baseline wins when set", 25, 20, 35, 60, std::nullopt, 60, 35, LoadedPhase::up },
        { "never negative", 50, 20, 35, 40, std::nullopt, 40, 0, LoadedPhase::up },
        { "combined equal to upload wins", 0, 10, 30, 50, 50, 50, 40, LoadedPhase::both },
        { "upload equal to download wins", 0, 10, 30, 30, std::nullopt, 30, 20, LoadedPhase::up },
        { "download worst", 0, 10, 80, 30, 40, 80, 70, LoadedPhase::down },
        { "combined below the worst", 0, 10, 30, 50, 45, 50, 40, LoadedPhase::up },
        { "nothing measured", 0, 0, 0, 0, std::nullopt, 0, 0, LoadedPhase::up },
    };
    for (const DerivedCase &c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionTestResult result;
        result.idleBaselineMs = c.idleBaseline;
        result.idleLatencyMs = c.idle;
        result.loadedLatencyDownMs = c.down;
        result.loadedLatencyUpMs = c.up;
        result.loadedLatencyCombinedMs = c.combined;
        EXPECT_EQ(result.worstLoadedLatencyMs(), c.worst);
        EXPECT_EQ(result.latencyIncreaseMs(), c.increase);
        EXPECT_EQ(result.worstLoadedPhase(), c.phase);
        EXPECT_EQ(result.bufferbloatGrade(), gradeBufferbloat(c.increase));
    }
}

// The significant rise the screens show and the verdict's fault are one rule, the grade's: a rise of
// exactly the gap is still grade B, neither significant nor a verdict cause.
TEST(SignificantRise, StartsWhereTheGradeLeavesB)
{
    const struct {
        double riseMs;
        bool significant;
    } cases[] = { { 0.0, false }, { 59.99, false }, { 60.0, false }, { 60.01, true }, { 500.0, true } };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.riseMs);
        EXPECT_EQ(isSignificantRise(c.riseMs), c.significant);
        EXPECT_EQ(VerdictThresholds::riseIsFault(c.riseMs), c.significant);
        EXPECT_EQ(label(gradeBufferbloat(c.riseMs)) == QLatin1String("B"), c.riseMs > 30.0 && !c.significant);
    }
}

TEST(ConnectionTestResult, NinetyFifthPercentileTakesAllLoadedSamplesTogether)
{
    ConnectionTestResult result;
    EXPECT_EQ(result.loadedLatencyP95Ms(), 0.0);
    result.loadedUpSamplesMs = { 42.0 };
    EXPECT_EQ(result.loadedLatencyP95Ms(), 42.0);

    // 20 samples over three lists: index round(19 * 0.95) = 18 of the sorted whole, the second largest.
    result.loadedDownSamplesMs = counting(10, 1.0); // 1..10
    result.loadedUpSamplesMs = counting(5, 101.0); // 101..105
    result.loadedCombinedSamplesMs = counting(5, 51.0); // 51..55
    EXPECT_EQ(result.loadedLatencyP95Ms(), 104.0);
    EXPECT_EQ(result.idleProfile(), LatencyProfile {});
}

} // namespace
} // namespace lagwarden
