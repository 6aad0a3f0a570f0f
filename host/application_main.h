#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace lagwarden {

// Shows `window` once `start` has ended, however it ends (it rethrows what `start` throws). Shown before
// App has put its first screen in it, the window would be mapped empty while App starts, a tenth of a
// second on X, and its first frame would be that of an empty window.
QCoro::Task<void> showOnceStarted(QPointer<QWidget> window, QCoro::Task<void> start);

// The host's process: creates the application, keeps to one running program per user, creates the
// messenger, the main window and the delegate, calls App's entry point and runs the event loop until the
// program quits; answers the loop's exit code. The arguments go to the application unchanged; the host
// reads none itself, so "--launched-at-login" makes an ordinary start.
int applicationMain(int argc, char **argv);

} // namespace lagwarden
