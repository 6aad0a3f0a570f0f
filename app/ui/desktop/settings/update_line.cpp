#include "ui/desktop/settings/update_line.h"

#include "l10n/generated/app_localizations.h"
#include "models/app/build_info.h"

namespace lagwarden {

QString updateLineText(const AppLocalizations &strings, const std::optional<DesktopUpdateResult> &result)
{
    if (!result)
        return strings.overviewInterpNotMeasured();
    switch (result->state) {
    case DesktopUpdateState::current:
        return strings.deskAppUpToDate();
    case DesktopUpdateState::available:
    case DesktopUpdateState::critical:
        return strings.accountUpdateVersionInfo(
            result->manifest ? result->manifest->latestVersion() : QString(), BuildInfo::version());
    case DesktopUpdateState::unavailable:
        break;
    }
    switch (result->refusal) {
    case DesktopUpdateRefusal::notConfigured:
        return strings.deskUpdateUnavailableNotConfigured();
    case DesktopUpdateRefusal::untrustedAddress:
        return strings.deskUpdateUnavailableUntrusted();
    case DesktopUpdateRefusal::unreachable:
        return strings.deskUpdateUnavailableUnreachable();
    case DesktopUpdateRefusal::badAnswer:
        return strings.deskUpdateUnavailableBadAnswer();
    case DesktopUpdateRefusal::noBuildForPlatform:
        return strings.deskUpdateUnavailableNoBuild();
    case DesktopUpdateRefusal::notNewer:
        return strings.deskUpdateRefusedNotNewer();
    case DesktopUpdateRefusal::buildAddressMismatch:
        return strings.deskUpdateRefusedOtherBuild();
    case DesktopUpdateRefusal::none:
        break;
    }
    return strings.deskUpdateCheckUnavailable();
}

} // namespace lagwarden
