#pragma once

#include <utility>
#include <vector>

#include <QString>

#include "core/json.h"

namespace lagwarden {

// The processor power values the other platform's power-plan feature found before it changed them, so
// that they can be put back. Here nothing takes one; a snapshot read from the state file is kept and
// written back unchanged, so that it survives a run on this platform. Empty means "no snapshot".
struct CpuPowerSnapshot {
    // Power-setting name to value, in the order read.
    std::vector<std::pair<QString, qint64>> values;

    bool isEmpty() const { return values.empty(); }

    // {"values": {name: whole number, ...}}.
    Json toJson() const;
    // Never fails: a "values" that is not an object gives the empty snapshot, and entries whose value is
    // not a whole number are skipped.
    static CpuPowerSnapshot fromJson(const Json &json);

    friend bool operator==(const CpuPowerSnapshot &, const CpuPowerSnapshot &) = default;
};

} // namespace lagwarden
