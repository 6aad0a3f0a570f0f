// latency-localization --base-url URL --anchor ADDR
//
// Runs the latency localization once, as the program does after a connection test: pings the default
// gateway and ADDR (the internet anchor, "1.1.1.1" in the program) with the system's ping while the line
// is idle, then while four downloads from the measurement server at URL load it, and prints the result's
// own JSON (its "verdict", "confidence", the four medians and the evidence) as one object on standard
// output.

#include <iostream>

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include "core/async.h"
#include "core/clock.h"
#include "core/ipv4_address_class.h"
#include "core/json.h"
#include "services/home/connection_test_timings.h"
#include "services/investigate/latency_localization_service.h"
#include "services/platform/desktop_command_runner.h"
#include "services/platform/network_platform_adapter.h"

namespace lagwarden {
namespace {

// The service lives in main() until the event loop has ended, as in the program: what its measurement
// left posted for the loop (a connection's wake after a time limit) runs before it goes, never after.
QCoro::Task<void> localize(LatencyLocalizationService *service, int *exitCode)
{
    const LatencyLocalizationResult result = co_await service->localize();
    std::cout << json::dump(result.toJson()).toStdString() << std::endl;
    *exitCode = 0;
    // A ping that ran out of time was killed and answered at once; its child is reaped a moment later.
    // The program ends once nothing it started is left.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (ProcessDesktopCommandRunner::runsInFlight() > 0 && std::chrono::steady_clock::now() < giveUp)
        co_await sleepFor(std::chrono::milliseconds(20));
    QCoreApplication::quit();
}

int usage()
{
    std::cerr << "usage: latency-localization --base-url URL --anchor ADDR" << std::endl;
    return 2;
}

} // namespace
} // namespace lagwarden

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    QString baseUrl;
    QString anchor;
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--base-url" && i + 1 < arguments.size())
            baseUrl = arguments[++i];
        else if (arguments[i] == "--anchor" && i + 1 < arguments.size())
            anchor = arguments[++i];
        else
            return lagwarden::usage();
    }
    if (baseUrl.isEmpty() || !lagwarden::Ipv4AddressClass::parseIpv4(anchor))
        return lagwarden::usage();
    const lagwarden::SystemClock clock;
    lagwarden::LatencyLocalizationSettings settings;
    settings.internetAnchor = anchor;
    lagwarden::LatencyLocalizationService service(std::make_shared<const lagwarden::ProcessDesktopCommandRunner>(),
        lagwarden::NetworkPlatformAdapters::forTarget(), baseUrl, clock, settings);
    int exitCode = 1;
    QTimer::singleShot(0, [&] { lagwarden::detach(lagwarden::localize(&service, &exitCode)); });
    app.exec();
    return exitCode;
}
