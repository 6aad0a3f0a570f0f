// queue-locator --base-url URL [--target ADDR]
//
// Runs the queue locator once with the platform's hop probe (the raw socket when the process may open
// one, else the ping socket) against the measurement server at URL, towards ADDR (an address or a name;
// "1.1.1.1" by default and in place of a home address), and prints the result as one JSON object on
// standard output: per hop the TTL, the address and the idle, download and upload medians in
// milliseconds; the findings with their locus, direction and rise.

#include <cstdio>
#include <iostream>

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include "core/async.h"
#include "core/clock.h"
#include "core/json.h"
#include "services/investigate/ecn_path_check.h"
#include "services/investigate/queue_locator/queue_locator.h"
#include "services/probes/native/native_hop_probe.h"

namespace lagwarden {
namespace {

QCoro::Task<void> locate(QString baseUrl, QString target, const Clock *clock, int *exitCode)
{
    try {
        const std::shared_ptr<TosHopProbe> probe = nativeHopProbeForPlatform();
        const ResolvedTarget resolved = co_await EcnPathCheck::resolveTarget(target);
        QueueLocator locator(probe, baseUrl, *clock);
        const QueueLocatorResult result = co_await locator.run(resolved.address);
        Json out = result.toJson();
        out["backend"] = json::string(probe->backendName());
        std::cout << json::dump(out).toStdString() << std::endl;
        *exitCode = 0;
    } catch (const std::exception &error) {
        std::cerr << "queue-locator: " << error.what() << std::endl;
        *exitCode = 1;
    }
    QCoreApplication::quit();
}

} // namespace
} // namespace lagwarden

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    QString baseUrl;
    QString target;
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--base-url" && i + 1 < arguments.size())
            baseUrl = arguments[++i];
        else if (arguments[i] == "--target" && i + 1 < arguments.size())
            target = arguments[++i];
        else {
            std::cerr << "usage: queue-locator --base-url URL [--target ADDR]" << std::endl;
            return 2;
        }
    }
    if (baseUrl.isEmpty()) {
        std::cerr << "usage: queue-locator --base-url URL [--target ADDR]" << std::endl;
        return 2;
    }
    const lagwarden::SystemClock clock;
    int exitCode = 1;
    QTimer::singleShot(0, [&] { lagwarden::detach(lagwarden::locate(baseUrl, target, &clock, &exitCode)); });
    app.exec();
    return exitCode;
}
