#include "core/async.h"

#include <cstdio>

namespace lagwarden {

namespace {
DetachedErrorHook &hook()
{
    static DetachedErrorHook current;
    return current;
}
} // namespace

void setDetachedErrorHook(DetachedErrorHook newHook)
{
    hook() = std::move(newHook);
}

void reportDetachedError(std::exception_ptr error, const QString &context)
{
    if (hook()) {
        hook()(error, context);
        return;
    }
    printDetachedError(error, context);
}

void printDetachedError(std::exception_ptr error, const QString &context)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "lagwarden: detached task %s failed: %s\n", qPrintable(context), e.what());
    } catch (...) {
        std::fprintf(stderr, "lagwarden: detached task %s failed\n", qPrintable(context));
    }
}

TimeoutError::TimeoutError(std::chrono::milliseconds limit)
    : std::runtime_error("timed out after " + std::to_string(limit.count()) + " ms")
    , _limit(limit)
{
}

} // namespace lagwarden
