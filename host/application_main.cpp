#include "host/application_main.h"

#include <chrono>

#include <QApplication>
#include <QPointer>
#include <QScopeGuard>

#include "channels/messenger.h"
#include "host/app_delegate.h"
#include "host/main_window.h"
#include "host/single_instance.h"
#include "host/unawaited_task.h"
#include "main/main.h"

namespace lagwarden {

QCoro::Task<void> showOnceStarted(QPointer<QWidget> window, QCoro::Task<void> start)
{
    // However the start ends: a window that failed to fill is still one to quit from.
    const auto show = qScopeGuard([window] {
        if (window)
            window->show();
    });
    co_await std::move(start);
}

int applicationMain(int argc, char **argv)
{
    const auto entry = std::chrono::steady_clock::now();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lagwarden"));
    QApplication::setApplicationVersion(QStringLiteral(LAGWARDEN_VERSION));
    // The installed desktop entry's name: the desktop matches the window to it, and so to its icon.
    QApplication::setDesktopFileName(QStringLiteral("com.lagwarden.app"));

    SingleInstance instance;
    if (!instance.claim())
        return 0; // the running program brings its window forward instead

    AppDelegate delegate;
    Messenger messenger;
    MainWindow window(messenger.host());
    QObject::connect(
        &instance, &SingleInstance::reopenRequested, &delegate, &AppDelegate::applicationShouldHandleReopen);
    delegate.applicationDidFinishLaunching(&window);
    // The host's handlers are installed by now, so App's first messages find them. The window shows once
    // App has put its first screen in it, so that its first frame is that screen.
    startUnawaited(
        showOnceStarted(&window, main(&messenger.app(), window.appView(), entry)), QStringLiteral("App start-up"));
    return application.exec();
}

} // namespace lagwarden
