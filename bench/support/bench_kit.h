#pragma once

#include <functional>

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>

#include "core/clock.h"
#include "l10n/app_strings.h"
#include "services/platform/desktop_command_runner.h"
#include "services/platform/network_platform_adapter.h"
#include "state/app_controllers.h"
#include "state/app_services.h"

// What the whole-program benchmarks share: a clock that never moves, a way to let the event loop run until
// a state is reached, and the program's composition over a folder of their own.
namespace lagwarden::bench {

// A clock standing at one time, so nothing of a run depends on when it runs.
class StillClock final : public Clock {
public:
    Instant now() const override { return Instant::fromMilliseconds(1'767'261'600'000); }
};

inline const StillClock &stillClock()
{
    static const StillClock clock;
    return clock;
}

// Runs the event loop until `done` holds; returns at once when it already does.
inline void spinUntil(const std::function<bool()> &done)
{
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(1);
    if (!done())
        loop.exec();
}

// The program's own services over `directories`, on the still clock: no service address, the system's
// command runner and network adapter, nothing of the other platform.
inline AppSystem appSystemUnder(const AppDirectories &directories)
{
    return AppSystem { .directories = directories,
        .clock = stillClock(),
        .catalog = AppCatalog([] { return std::optional<AppLocale>(); }, platformPreferredLocales),
        .network = std::make_shared<QNetworkAccessManager>(),
        .messenger = nullptr,
        .machineRedactor = TelemetryRedactor(),
        .launchAtLogin = LaunchAtLoginService(LaunchAtLoginPlatform::freedesktop, QString(), QString()),
        .commandRunner = std::make_shared<ProcessDesktopCommandRunner>(),
        .networkAdapter = NetworkPlatformAdapters::forTarget(),
        .macosCommandRunner = {},
        .timeDnsLookup = {},
        .macosNetworkAdapter = nullptr,
        .processLister = {},
        .readLinkDetail = {},
        .readNetworkIdentity = {},
        .makeHopProbe = {},
        .storage = {},
        .fileRevealer = {},
        .host = HostPlatform::running() };
}

// The program's controllers over its own services under `folder`, made and connected by the entry point's
// composeControllers, each a child of `owner`; the application controller starts on the next turn of the
// event loop. No background monitor or live incident capture runs: they would ping the public resolvers
// while a figure is taken.
inline AppControllers composeProgramUnder(const AppDirectories &folder, QObject &owner)
{
    AppServices services = composeAppServices(appSystemUnder(folder), {});
    services.monitoring.monitorSchedule.reset();
    return composeControllers(std::move(services), &owner);
}

} // namespace lagwarden::bench
