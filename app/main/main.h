#pragma once

#include <chrono>

#include <qcoro/qcorotask.h>

class QWidget;

namespace lagwarden {

class BinaryMessenger;

// App's one entry point. The host calls it once per process, on its main thread, once its window exists:
// `messenger` is App's end of the method channels and `view` the empty widget of the host's window that
// App fills with its root view. Both live as long as the process. Completes when the root view is in the
// view. An error that escapes it has gone to App's uncaught-error hook before it reaches the caller.
// `entry` is when the host's process reached its own code: with LAGWARDEN_START_UP_MARKS set, the phases
// of the start are written to that file from it once the first frame is painted (for bench/start_up).
QCoro::Task<void> main(BinaryMessenger *messenger, QWidget *view,
    std::chrono::steady_clock::time_point entry = std::chrono::steady_clock::now());

} // namespace lagwarden
