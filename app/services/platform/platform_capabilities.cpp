#include "services/platform/platform_capabilities.h"

#include <QSysInfo>

#include "l10n/app_strings.h"
#include "services/platform/network_platform_adapter.h"

namespace lagwarden {

const CapabilityState &PlatformCapabilityProfile::stateFor(AppCapability capability) const
{
    for (const CapabilityState &state : states)
        if (state.capability == capability)
            return state;
    Q_ASSERT_X(false, "PlatformCapabilityProfile::stateFor", "a profile without a row for a capability");
    return states.front();
}

PlatformCapabilityProfile PlatformCapabilities::forTarget(const AppCatalog &catalog)
{
    return _macos(catalog.appStringsForSystemLocale());
}

PlatformCapabilityProfile PlatformCapabilities::forHost(const AppCatalog &catalog, const HostPlatform &host)
{
    const AppLocalizations strings = catalog.appStringsForSystemLocale();
    PlatformCapabilityProfile profile = _macos(strings);
    if (host.isMacos)
        return profile;
    for (CapabilityState &state : profile.states) {
        if (state.capability == AppCapability::deviceCare) {
            state.label = strings.capDeviceCareFoldersOnly(host.name);
        } else if (state.capability == AppCapability::desktopCompanion && !host.hasStatusArea) {
            state.label = strings.capMenuBarNoStatusArea(host.name);
            state.availability = CapabilityAvailability::unsupported;
        }
    }
    return profile;
}

PlatformCapabilityProfile PlatformCapabilities::_macos(const AppLocalizations &strings)
{
    using enum AppCapability;
    const CapabilityAvailability available = CapabilityAvailability::available;
    PlatformCapabilityProfile profile;
    profile.platform = TargetPlatform::macos;
    profile.label = QStringLiteral("macOS");
    profile.states = {
        { connectionTesting, strings.capConnectionTests(), available, strings.capDetailConnectionMetrics() },
        { networkDiagnostics, strings.capDiagnostics(), available, strings.capDetailMacDiagnostics() },
        { systemOptimization, strings.capSystemTuning(), CapabilityAvailability::unsupported,
            strings.capDetailMacTuningUnsupported() },
        { deviceCare, strings.capDeviceCare(), available, strings.capDetailMacDeviceCare() },
        { gameDetection, strings.capGameSessions(), available, strings.capDetailMacGameSessions() },
        { desktopCompanion, strings.capMenuBar(), available, strings.capDetailMacMenuBar() },
    };
    return profile;
}

HostPlatform HostPlatform::macos()
{
    return { QStringLiteral("macOS"), true, true, QStringLiteral("universal") };
}

HostPlatform HostPlatform::running()
{
#if defined(Q_OS_MACOS)
    return macos();
#else
    return { NetworkPlatformAdapters::forTarget().platformName(), false, true, QSysInfo::buildCpuArchitecture() };
#endif
}

} // namespace lagwarden
