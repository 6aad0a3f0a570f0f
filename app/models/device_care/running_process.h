#pragma once

#include <QString>

namespace lagwarden {

// One entry of the process list, as the process lister makes it.
struct RunningProcess {
    QString name; // the program's file name, without its folder and a trailing ".exe"; never empty
    qint64 pid = 0;

    friend bool operator==(const RunningProcess &, const RunningProcess &) = default;
};

} // namespace lagwarden
