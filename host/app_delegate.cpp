#include "host/app_delegate.h"

#include <QGuiApplication>

#include "host/main_window.h"

namespace lagwarden {

AppDelegate::AppDelegate(QObject *parent) : QObject(parent)
{
    QGuiApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
}

void AppDelegate::applicationDidFinishLaunching(MainWindow *window)
{
    if (!window)
        return;
    _window = window;
    // A closed window is only hidden, never destroyed: App's view lives in it for the whole run, and a
    // quit still closes it (and so is never refused).
    window->setAttribute(Qt::WA_DeleteOnClose, false);
}

bool AppDelegate::applicationShouldHandleReopen()
{
    if (_window) {
        if (_window->isMinimized())
            _window->showNormal();
        else
            _window->show();
        _window->raise();
        _window->activateWindow();
    }
    return true;
}

} // namespace lagwarden
