#include "host/application_main.h"

#include <QApplication>

#include "channels/messenger.h"
#include "host/app_delegate.h"
#include "host/main_window.h"
#include "host/single_instance.h"
#include "host/unawaited_task.h"
#include "main/main.h"

namespace lagwarden {

int applicationMain(int argc, char **argv)
{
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
    window.show();
    // The host's handlers are installed by now, so App's first messages find them.
    startUnawaited(main(&messenger.app(), window.appView()), QStringLiteral("App start-up"));
    return application.exec();
}

} // namespace lagwarden
