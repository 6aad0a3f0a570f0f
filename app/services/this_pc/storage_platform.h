#pragma once

#include <functional>
#include <optional>

#include <QString>
#include <QStringList>

namespace lagwarden {

// The device of a path after following links, or the errno of the failed lookup.
struct DeviceLookup {
    std::optional<quint64> device;
    int error = 0;
};
using DeviceOfPath = std::function<DeviceLookup(const QString &path)>;

// Where the storage features look on this machine. The entry point makes the real one; tests point every
// folder into a temporary tree.
struct StoragePlatform {
    // HOME, else USERPROFILE, else empty (then the storage scan is not supported).
    QString home;
    // The startup data volume the rule paths are compared with: the Data volume on macOS, the home
    // folder's file system elsewhere.
    QString dataVolume;
    // The folders whose subfolders are volumes a folder can be moved to: "/Volumes" on macOS, the user's
    // removable-media folders elsewhere.
    QStringList volumeRoots;
    // Whether the scan tells that it sees the user's files by the macOS folder Library/Preferences of
    // home; otherwise by whether home can be listed.
    bool macosHomeLayout = false;
    // Whether the scan reads the evidence only macOS gives: its local snapshots (tmutil) and the storage
    // diagnostics (APFS, staged updates, simulators, the macOS folders). Elsewhere the tools are missing
    // and every diagnostic would only say it could not be checked, so the scan sizes its folders alone.
    bool readsMacosEvidence = true;
    // The application cache and the trash the scan sizes, in the freedesktop layout: $XDG_CACHE_HOME (else
    // home/.cache) and $XDG_DATA_HOME/Trash/files (else home/.local/share/Trash/files). Empty: the macOS
    // folders Library/Caches and .Trash of home.
    QString cacheFolder;
    QString trashFolder;
    // The device of a path; the native lookup (stat) unless a test gives another.
    DeviceOfPath deviceOf;

    // The native device lookup, following links.
    static DeviceLookup nativeDeviceOf(const QString &path);
    // This machine's folders, from the environment. Defined by the entry point (main/), the one place
    // that reads them.
    static StoragePlatform forThisMachine();
};

} // namespace lagwarden
