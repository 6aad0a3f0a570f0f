#pragma once

#include <QString>

namespace lagwarden {

// One entry of the process list, as the process lister makes it.
struct RunningProcess {
    RunningProcess() = default;
    RunningProcess(QString name, qint64 pid, qint64 started = 0)
        : name(std::move(name))
        , pid(pid)
        , started(started)
    {
    }

    QString name; // the program's file name, without its folder and a trailing ".exe"; never empty
    qint64 pid = 0;
    // When the process started, in the lister's own unit (the kernel's clock ticks since the machine's
    // start on Linux); 0 when the lister cannot tell. With the pid, it tells this process from a later one
    // that was given the same pid.
    qint64 started = 0;

    friend bool operator==(const RunningProcess &, const RunningProcess &) = default;
};

} // namespace lagwarden
