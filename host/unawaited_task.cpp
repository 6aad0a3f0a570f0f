#include "host/unawaited_task.h"

#include <cstdio>
#include <exception>

namespace lagwarden {

namespace {

// Owns the task; its frame lives on until the task has ended, though nobody holds its handle.
QCoro::Task<void> runToEnd(QCoro::Task<void> task, QString what)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "lagwarden host: %s failed: %s\n", qPrintable(what), error.what());
    } catch (...) {
        std::fprintf(stderr, "lagwarden host: %s failed\n", qPrintable(what));
    }
}

} // namespace

void startUnawaited(QCoro::Task<void> &&task, const QString &what)
{
    runToEnd(std::move(task), what);
}

} // namespace lagwarden
