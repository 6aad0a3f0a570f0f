#pragma once

#include <QObject>
#include <QPointer>

namespace lagwarden {

class MainWindow;

// The application's delegate and the main window's, created by applicationMain and alive for the life of
// the process. It keeps the program running when the window is closed (Qt hides a window it closes, and
// the program lives on in the menu bar) and brings the window back when the program is opened again.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QObject *parent = nullptr);

    // The program lives on in the menu bar after its last window has closed.
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }

    // Launch has finished: the delegate takes charge of the window. Without a window it does nothing.
    void applicationDidFinishLaunching(MainWindow *window);

    // The program was opened again while it runs: the main window comes to the front, active. Answers true
    // in every case.
    bool applicationShouldHandleReopen();

private:
    QPointer<MainWindow> _window;
};

} // namespace lagwarden
