#pragma once

#include "core/json.h"

namespace lagwarden {

// What the desktop platform allows, as every telemetry report states it. The macOS record is the one in
// force on every platform.
struct DesktopCapabilities {
    bool canApplySystemChanges = false; // only on Windows
    bool supportsGameDetection = true;
    bool supportsTray = true;

    static DesktopCapabilities macos() { return DesktopCapabilities {}; }

    // {"canApplySystemChanges", "supportsGameDetection", "supportsTray"}, in this order.
    Json toTelemetry() const;
};

} // namespace lagwarden
