#include "ui/runtime/after_next_frame.h"

#include <vector>

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace lagwarden {

namespace {

struct Pending {
    QPointer<QObject> context;
    std::function<void()> action;
};

std::vector<Pending> &queue()
{
    static std::vector<Pending> pending;
    return pending;
}

bool &scheduled()
{
    static bool flag = false;
    return flag;
}

void runFrame()
{
    scheduled() = false;
    // Actions asked for from inside these wait for the next frame.
    std::vector<Pending> due = std::move(queue());
    queue().clear();
    for (Pending &pending : due)
        if (pending.context)
            pending.action();
}

} // namespace

void afterNextFrame(QObject *context, std::function<void()> action)
{
    queue().push_back({ context, std::move(action) });
    if (scheduled())
        return;
    scheduled() = true;
    // A zero timer fires after the posted events (layout requests, paint updates) of this turn.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { runFrame(); });
}

} // namespace lagwarden
