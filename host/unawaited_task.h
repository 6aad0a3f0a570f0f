#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace lagwarden {

// Starts host work that nobody awaits and runs it to its end. A task nobody awaits would lose its
// exception: this prints it on standard error, naming the work with `what` ("menu action", ...). The host
// has no telemetry of its own; what App starts, App reports through its own hook.
void startUnawaited(QCoro::Task<void> &&task, const QString &what);

} // namespace lagwarden
