#include "models/app/desktop_capabilities.h"

namespace lagwarden {

Json DesktopCapabilities::toTelemetry() const
{
    return Json { { "canApplySystemChanges", canApplySystemChanges },
        { "supportsGameDetection", supportsGameDetection }, { "supportsTray", supportsTray } };
}

} // namespace lagwarden
