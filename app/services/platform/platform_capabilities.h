#pragma once

#include <QList>
#include <QString>

namespace lagwarden {

class AppCatalog;
class AppLocalizations;
struct HostPlatform;

// The platforms whose behaviour the code tells apart.
enum class TargetPlatform { macos, windows };

enum class AppCapability {
    connectionTesting,
    networkDiagnostics,
    systemOptimization,
    deviceCare,
    gameDetection,
    desktopCompanion,
};

enum class CapabilityAvailability { available, unsupported };

// One feature area as the settings screen lists it; label and detail are in the catalog's language.
struct CapabilityState {
    AppCapability capability = AppCapability::connectionTesting;
    QString label;
    CapabilityAvailability availability = CapabilityAvailability::available;
    QString detail;

    friend bool operator==(const CapabilityState &, const CapabilityState &) = default;
};

struct PlatformCapabilityProfile {
    TargetPlatform platform = TargetPlatform::macos;
    QString label;
    QList<CapabilityState> states; // in display order, one per capability

    // The row of `capability`. Every profile has one for each capability; asking for another is a
    // programming error (asserted).
    const CapabilityState &stateFor(AppCapability capability) const;
};

// Which features this build has and how they behave, decided at run time. The macOS profile is the one in
// force wherever the program runs, so code that branches by platform takes the macOS branch here too.
struct PlatformCapabilities {
    // Built anew at every call in the current language (the catalog's appStringsForSystemLocale), so its
    // texts follow a change of language at once. Not cached: one catalog lookup and six rows.
    static PlatformCapabilityProfile forTarget(const AppCatalog &catalog);
    // The rows as `host` can offer them, for the screens that list what this build can do; behaviour still
    // follows forTarget. On macOS the macOS profile. Elsewhere the storage row says that the scan sizes
    // folders and reads the free space (the macOS storage evidence is not read there), and the menu bar is unavailable
    // where the desktop shows no status area for the item. Both name the system.
    static PlatformCapabilityProfile forHost(const AppCatalog &catalog, const HostPlatform &host);

private:
    friend struct PlatformCapabilitiesTestAccess;
    static PlatformCapabilityProfile _macos(const AppLocalizations &strings);
};

// The system this process runs on, as the screens name it. Behaviour follows the macOS profile on every
// platform (PlatformCapabilities::forTarget); this only says which system to name and whether it is macOS,
// the one system with the tools the fixes, the network-quality reader and the storage evidence drive
// (networksetup, scutil, networkQuality, diskutil, tmutil, ...). Elsewhere a feature built on them shows
// itself unavailable instead of being offered and failing, and texts that speak of a Mac speak of this
// computer. The entry point gives the running one; tests give a simulated macOS where they drive those
// tools.
struct HostPlatform {
    QString name;
    bool isMacos = false;
    // Whether the desktop shows a status area for the host's tray item; the entry point asks the toolkit.
    bool hasStatusArea = true;
    // The processor architecture of this program as Settings names it: "universal" for the macOS build
    // (one binary for both processor families), elsewhere the one this program was built for ("x86_64").
    QString architecture {};

    static HostPlatform macos();
    // This process's system: macOS, or elsewhere the one the network adapter is for ("Linux") with this
    // program's architecture.
    static HostPlatform running();

    friend bool operator==(const HostPlatform &, const HostPlatform &) = default;
};

} // namespace lagwarden
