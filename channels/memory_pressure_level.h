#pragma once

#include <optional>

#include <QByteArray>

namespace lagwarden {

// The memory pressure level the performance channel's "pressure" carries (1 normal, 2 warning, 4
// critical), from the text of Linux's /proc/pressure/memory; no value when the text carries no 10-second
// averages. Both sides read the kernel's file with it: the host for "sample", App's memory reader for
// its own readings, so the two never disagree on a level.
std::optional<int> memoryPressureFromPsi(const QByteArray &psi);

} // namespace lagwarden
