#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "state/app_controllers.h"

namespace lagwarden {

class AppController;
class DesktopShell;
class LanguagePreference;
class LocalizationScope;
class MonitoringController;
class NativeCrashWatchdog;

// The root of App's screens inside the host's window. It holds the controllers, the crash watchdog and the
// language preference that the entry point made, sends the watchdog's heartbeats, gives the screens their
// catalog in the chosen language (again whenever the choice changes), shows the desktop shell for its
// whole life, and removes the liveness marker when the app is asked to exit.
class RootView : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds heartbeatInterval { 300 };

    // `language` outlives the view.
    RootView(AppControllers controllers, NativeCrashWatchdog *watchdog, const LanguagePreference &language,
        QWidget *parent = nullptr, std::chrono::milliseconds heartbeat = heartbeatInterval);
    ~RootView() override;

    AppController *controller() const { return _controller; }
    MonitoringController *monitoring() const { return _monitoring; }
    DesktopShell *shell() const { return _shell; }

    // The platform asks whether the app may end: the watchdog ends first (the marker is deleted).
    QCoro::Task<bool> didRequestAppExit();

private:
    void _rebuild();

    AppController *_controller;
    MonitoringController *_monitoring;
    QPointer<NativeCrashWatchdog> _watchdog;
    const LanguagePreference &_language;
    QTimer _heartbeat;
    LocalizationScope *_localization = nullptr;
    DesktopShell *_shell = nullptr;
};

// The one way the app ends itself: asks the root view whether it may exit, then leaves the event loop.
QCoro::Task<void> exitDesktopApp();

} // namespace lagwarden
