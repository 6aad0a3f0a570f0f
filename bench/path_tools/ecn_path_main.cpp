// ecn-path --target ADDR
//
// Runs the ECN path check once with the platform's hop probe (the raw socket when the process may open
// one, else the ping socket, which cannot read the quoted header and reports itself unsupported):
// ECT(1), then ECT(0) on the same address. Prints one JSON object on standard output: for each walk the
// codepoint sent, per hop the codepoint the router quoted, the verdict and the backend that ran.

#include <iostream>

#include <QCoreApplication>
#include <QStringList>
#include <QTimer>

#include "core/async.h"
#include "core/clock.h"
#include "core/json.h"
#include "services/investigate/ecn_path_check.h"
#include "services/probes/native/native_hop_probe.h"

namespace lagwarden {
namespace {

QCoro::Task<void> walk(QString target, const Clock *clock, int *exitCode)
{
    EcnPathCheck check(nativeHopProbeForPlatform(), *clock);
    const EcnPathPair pair = co_await check.runBoth(target);
    const Json out { { "l4s", pair.l4s.toJson() }, { "classic", pair.classic ? pair.classic->toJson() : Json() } };
    std::cout << json::dump(out).toStdString() << std::endl;
    *exitCode = 0;
    QCoreApplication::quit();
}

} // namespace
} // namespace lagwarden

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() != 3 || arguments[1] != "--target") {
        std::cerr << "usage: ecn-path --target ADDR" << std::endl;
        return 2;
    }
    const lagwarden::SystemClock clock;
    int exitCode = 1;
    const QString target = arguments[2];
    QTimer::singleShot(0, [&] { lagwarden::detach(lagwarden::walk(target, &clock, &exitCode)); });
    app.exec();
    return exitCode;
}
