// path_tools_silent_target [--routers N]
//
// On the network test bed (root): a chain of N routers (default 3) to a target that never answers an
// echo, with the measurement server in the target (its HTTP still answers, so the loads run). Runs each
// path tool's program in the client towards that target, one after another, and prints their results as
// one JSON object: "queueLocator" (queue-locator), "gatewayStall" (gateway-stall, 40 rounds 250 ms
// apart), "pathMonitor" (path-monitor, 20 s), "latencyLocalization" (latency-localization with the
// target as its anchor), "ecnPath" (ecn-path) and "routerCheck" (router-check with the target as its hop
// target and every peer of its own: STUN, SSDP and the DNS test go to the target too). What each tool
// says about a path whose end stays silent is its verdict there.

#include <iostream>

#include <QCoreApplication>

#include "core/json.h"
#include "support/network_test_bed.h"

using namespace lagwarden;

namespace {

Json runTool(test::NetworkTestBed &bed, const QString &program, const QStringList &arguments)
{
    try {
        const QString out = bed.run(bed.client(), program, arguments, {}, std::chrono::minutes(5));
        if (const auto parsed = json::parse(out.trimmed().section('\n', -1).toStdString()))
            return *parsed;
        return Json { { "unreadable", out.toStdString() } };
    } catch (const std::exception &error) {
        return Json { { "failed", error.what() } };
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int routers = 3;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--routers")
            routers = args[i + 1].toInt();
    }
    if (const auto reason = test::NetworkTestBed::unavailableReason()) {
        std::cerr << "no test bed here: " << reason->toStdString() << std::endl;
        return 2;
    }
    try {
        test::NetworkTestBed bed(test::NetworkTestBedLayout::chain(routers));
        bed.setTargetAnswersEcho(false);
        auto server = bed.startProcess(bed.target(), LAGWARDEN_MEASUREMENT_SERVER, { "--address", "0.0.0.0" });
        const QString baseUrl = QString("http://%1:%2").arg(bed.targetAddress(), server->readLine());
        const QString target = bed.targetAddress();
        Json out;
        out["target"] = target.toStdString();
        out["queueLocator"] = runTool(bed, LAGWARDEN_QUEUE_LOCATOR, { "--base-url", baseUrl, "--target", target });
        out["gatewayStall"]
            = runTool(bed, LAGWARDEN_GATEWAY_STALL, { "--target", target, "--rounds", "40", "--interval-ms", "250" });
        out["pathMonitor"] = runTool(bed, LAGWARDEN_PATH_MONITOR, { "--target", target, "--seconds", "20" });
        out["latencyLocalization"]
            = runTool(bed, LAGWARDEN_LATENCY_LOCALIZATION, { "--base-url", baseUrl, "--anchor", target });
        out["ecnPath"] = runTool(bed, LAGWARDEN_ECN_PATH, { "--target", target });
        out["routerCheck"] = runTool(bed, LAGWARDEN_ROUTER_CHECK,
            { "--hop-target", target, "--stun", target + ":3478", "--ssdp", target + ":1900", "--dns", target + ":53",
                "--idle-ms", "1000" });
        std::cout << json::dump(out).toStdString() << std::endl;
        return 0;
    } catch (const std::exception &error) {
        std::cerr << "path_tools_silent_target: " << error.what() << std::endl;
        return 1;
    }
}
