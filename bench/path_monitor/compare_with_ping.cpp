// path_monitor_compare_with_ping [--seconds N] [--routers N]
//
// On the network test bed (root): runs the path-monitor program in the client for N seconds (default 60)
// against the target behind N routers (default 3), and at the same time the system ping, once a second,
// to every router and to the target. Prints, per hop, the median round trip the monitor reports beside
// the median of the system ping's replies in the same minutes, as one JSON object.

#include <algorithm>
#include <iostream>
#include <memory>
#include <vector>

#include <QCoreApplication>
#include <QRegularExpression>

#include "core/json.h"
#include "support/network_test_bed.h"

using namespace lagwarden;

namespace {

std::optional<double> median(std::vector<double> values)
{
    if (values.empty())
        return std::nullopt;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

Json orNull(const std::optional<double> &value)
{
    return value ? Json(*value) : Json();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int seconds = 60;
    int routers = 3;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == "--seconds")
            seconds = args[i + 1].toInt();
        else if (args[i] == "--routers")
            routers = args[i + 1].toInt();
    }
    if (const auto reason = test::NetworkTestBed::unavailableReason()) {
        std::cerr << "no test bed here: " << reason->toStdString() << std::endl;
        return 2;
    }
    try {
        test::NetworkTestBed bed(test::NetworkTestBedLayout::chain(routers));
        auto echo = bed.startProcess(bed.target(), LAGWARDEN_UDP_ECHO, {});
        const QString echoPort = echo->readLine();
        auto server = bed.startProcess(bed.target(), LAGWARDEN_MEASUREMENT_SERVER, { "--address", "0.0.0.0" });
        const QString serverPort = server->readLine();

        QStringList hops;
        for (int router = 1; router <= routers; ++router)
            hops << bed.routerAddress(router);
        hops << bed.targetAddress();
        auto monitor = bed.startProcess(bed.client(), LAGWARDEN_PATH_MONITOR,
            { "--target", bed.targetAddress(), "--seconds", QString::number(seconds), "--tcp-port", serverPort,
                "--dns-port", echoPort, "--progress" });
        // The pings start with the monitor's first round.
        monitor->readLine(std::chrono::seconds(120));
        std::vector<std::unique_ptr<test::BedProcess>> pings;
        for (const QString &hop : hops)
            pings.push_back(bed.startProcess(
                bed.client(), "ping", { "-n", "-i", "1", "-w", QString::number(seconds), "-W", "1", hop }));
        Json summary;
        for (;;) {
            const auto line = json::parse(monitor->readLine(std::chrono::seconds(seconds + 120)).toStdString());
            if (line && line->contains("hops")) {
                summary = *line;
                break;
            }
        }
        const QRegularExpression time(QStringLiteral("time=([0-9.]+) ms"));
        Json out { { "seconds", seconds }, { "probeMethod", summary.at("probeMethod") }, { "hops", Json::array() } };
        for (size_t i = 0; i < pings.size(); ++i) {
            pings[i]->process().waitForFinished(seconds * 1000 + 10'000);
            const QString output = QString::fromUtf8(pings[i]->process().readAllStandardOutput());
            std::vector<double> values;
            for (auto it = time.globalMatch(output); it.hasNext();)
                values.push_back(it.next().captured(1).toDouble());
            const Json &hop = summary.at("hops").at(i);
            out["hops"].push_back(Json { { "ttl", hop.at("ttl") }, { "address", hop.at("address") },
                { "monitorMedianMs", hop.at("medianMs") }, { "monitorAnswered", hop.at("answered") },
                { "pingMedianMs", orNull(median(values)) }, { "pingAnswered", int(values.size()) } });
        }
        std::cout << json::dump(out, 2).toStdString() << std::endl;
    } catch (const std::exception &error) {
        std::cerr << error.what() << std::endl;
        return 1;
    }
    return 0;
}
