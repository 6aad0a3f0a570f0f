#include <gtest/gtest.h>

#include "models/investigate/router_probe_models.h"

namespace lagwarden {
namespace {

using Kind = RouterInsightKind;

StunFinding stun(QString ip, QList<int> ports, std::optional<bool> kept = true)
{
    return StunFinding { std::move(ip), 40000, std::move(ports), kept ? std::optional(30) : std::nullopt, kept };
}

UpnpGateway gatewayAt(std::optional<QString> external)
{
    return UpnpGateway { QStringLiteral("Acme"), QStringLiteral("R1"), std::nullopt, std::move(external), {} };
}

TEST(RouterInsights, FollowTheRulesInTheirOrder)
{
    struct Case {
        const char *name;
        RouterProbeResult result;
        QList<Kind> expected;
    };
    const QString home = QStringLiteral("192.168.1.1");
    const QString home2 = QStringLiteral("10.0.0.1");
    const Case cases[] = {
        { "router behind another router",
            { gatewayAt(QStringLiteral("192.168.1.2")), {}, stun("198.51.100.7", { 1, 1 }), false, { home }, {} },
            { Kind::doubleNat } },
        { "carrier NAT address of the router",
            { gatewayAt(QStringLiteral("100.70.1.2")), {}, stun("198.51.100.7", { 1, 1 }), false, { home }, {} },
            { Kind::carrierNat } },
        { "public router address other than the STUN one",
            { gatewayAt(QStringLiteral("198.51.100.2")), {}, stun("198.51.100.7", { 1, 1 }), false, { home }, {} },
            { Kind::carrierNat } },
        { "carrier NAT hop",
            { gatewayAt(QStringLiteral("198.51.100.7")), {}, stun("198.51.100.7", { 1, 1 }), false,
                { home, QStringLiteral("100.64.0.1") }, {} },
            { Kind::carrierNat } },
        { "pass-through with a healthy mapping",
            { gatewayAt(QStringLiteral("198.51.100.7")), {}, stun("198.51.100.7", { 1, 1 }), false, { home, home2 },
                {} },
            { Kind::passthrough, Kind::healthy } },
        { "NAT-PMP address when UPnP gave none",
            { std::nullopt, QStringLiteral("192.168.0.9"), std::nullopt, false, { home }, {} }, { Kind::doubleNat } },
        { "no port mapping at all", { std::nullopt, std::nullopt, stun("198.51.100.7", { 1, 1 }), false, { home }, {} },
            { Kind::portMappingOff } },
        { "strict NAT and a short time-out",
            { gatewayAt(QStringLiteral("198.51.100.7")), {}, stun("198.51.100.7", { 1, 2 }, false), false, { home },
                {} },
            { Kind::strictNat, Kind::shortUdpTimeout } },
        { "idle answer missing: nothing for it",
            { gatewayAt(QStringLiteral("198.51.100.7")), {}, stun("198.51.100.7", { 1, 1 }, std::nullopt), false,
                { home }, {} },
            { Kind::healthy } },
        { "one STUN answer: neither strict nor healthy",
            { gatewayAt(QStringLiteral("198.51.100.7")), {}, stun("198.51.100.7", { 1 }), false, { home }, {} }, {} },
        { "intercepted DNS keeps healthy away",
            { gatewayAt(QStringLiteral("198.51.100.7")), {}, stun("198.51.100.7", { 1, 1 }), true, { home }, {} },
            { Kind::dnsIntercepted } },
        { "gateway without external address",
            { gatewayAt(std::nullopt), {}, stun("198.51.100.7", { 1, 1 }), std::nullopt, { home, home2 }, {} },
            { Kind::healthy } },
        { "nothing learnt", { std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}, {} },
            { Kind::portMappingOff } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(routerInsights(c.result), c.expected);
    }
}

TEST(RouterInsights, DerivedFindings)
{
    EXPECT_FALSE(stun("198.51.100.7", {}).portPreserved());
    EXPECT_TRUE(stun("198.51.100.7", { 40000, 40000 }).portPreserved());
    EXPECT_FALSE(stun("198.51.100.7", { 40000, 40001 }).portPreserved());
    EXPECT_EQ(stun("198.51.100.7", { 40000 }).endpointIndependent(), std::nullopt);
    EXPECT_EQ(stun("198.51.100.7", { 5, 5, 5 }).endpointIndependent(), true);
    EXPECT_EQ(stun("198.51.100.7", { 5, 5, 6 }).endpointIndependent(), false);

    RouterProbeResult result;
    result.hops = { QStringLiteral("192.168.1.1"), std::nullopt, QStringLiteral("100.64.0.1"),
        QStringLiteral("10.1.1.1"), QStringLiteral("not an address") };
    EXPECT_EQ(result.homeHopCount(), 2);
}

TEST(RouterInsights, DisplayNameOfTheGateway)
{
    struct Case {
        std::optional<QString> manufacturer, model, friendly;
        std::optional<QString> expected;
    };
    const auto s = [](const char *text) { return std::optional<QString>(QString::fromUtf8(text)); };
    const Case cases[] = {
        { s("Acme"), s("R1"), s("Home"), s("Acme R1") },
        { s("Acme"), s("Acme R1"), s("Home"), s("Acme R1") },
        { s("ACME"), s("acme r1"), std::nullopt, s("acme r1") },
        { s("Acme"), std::nullopt, s("Living room"), s("Acme Living room") },
        { s("Acme"), s(""), s("Home"), s("Acme") },
        { std::nullopt, std::nullopt, std::nullopt, std::nullopt },
        { s(""), s("R1"), std::nullopt, s("R1") },
        { std::nullopt, s("R1"), std::nullopt, s("R1") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected.value_or(QStringLiteral("(absent)")).toStdString());
        const UpnpGateway gateway { c.manufacturer, c.model, c.friendly, std::nullopt, {} };
        EXPECT_EQ(gateway.displayName(), c.expected);
    }
}

TEST(RouterInsights, TelemetryMapKeepsItsKeysAndNulls)
{
    RouterProbeResult result;
    result.gateway
        = UpnpGateway { QStringLiteral("Acme"), std::nullopt, QStringLiteral("Home"), QStringLiteral("192.168.1.2"),
              { UpnpPortMapping { QStringLiteral("UDP"), 3074, 3074, QStringLiteral("game") } } };
    result.stun = stun("198.51.100.7", { 40000, 40000 });
    result.hops = { QStringLiteral("192.168.1.1") };
    result.dnsIntercepted = false;
    EXPECT_EQ(json::dump(result.toTelemetry()),
        R"({"upnp":true,"natPmp":false,"manufacturer":"Acme","model":null,"mappings":1,"homeHops":1,)"
        R"("endpointIndependent":true,"portPreserved":true,"idleMappingKept":true,"dnsIntercepted":false,)"
        R"("insights":["doubleNat"]})");

    const RouterProbeResult empty;
    EXPECT_EQ(json::dump(empty.toTelemetry()),
        R"({"upnp":false,"natPmp":false,"manufacturer":null,"model":null,"mappings":null,"homeHops":0,)"
        R"("endpointIndependent":null,"portPreserved":null,"idleMappingKept":null,"dnsIntercepted":null,)"
        R"("insights":["portMappingOff"]})");

    EXPECT_EQ(json::dump(UpnpPortMapping { QString(), 80, std::nullopt, std::nullopt }.toJson()),
        R"({"protocol":"","externalPort":80,"internalPort":null,"description":null})");
}

} // namespace
} // namespace lagwarden
