#pragma once

#include <optional>

#include <QSet>
#include <QString>

#include "core/instant.h"

namespace lagwarden {

enum class UploadLimitStrength { gentle, balanced, strict };

// The upload limiter's choices. Immutable; only the default is made where system optimization is
// unsupported.
struct UploadLimitSettings {
    bool enabled = false; // the limiter is remembered as on
    UploadLimitStrength strength = UploadLimitStrength::balanced;
    int floorPercent = 40;
    QSet<QString> neverLimit; // executable names
    QSet<QString> alwaysLimit;
    int alwaysLimitPercent = 25;
    bool alwaysLimitEnabled = true; // the per-application caps are on
    std::optional<Instant> pausedUntil;

    friend bool operator==(const UploadLimitSettings &, const UploadLimitSettings &) = default;
};

} // namespace lagwarden
