#pragma once

#include <qcoro/qcorotask.h>

class QWidget;

namespace lagwarden {

class BinaryMessenger;

// App's one entry point. The host calls it once per process, on its main thread, once its window exists:
// `messenger` is App's end of the method channels and `view` the empty widget of the host's window that
// App fills with its root view. Both live as long as the process. Completes when the root view is shown.
// An error that escapes it has gone to App's uncaught-error hook before it reaches the caller.
QCoro::Task<void> main(BinaryMessenger *messenger, QWidget *view);

} // namespace lagwarden
