#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "l10n/generated/app_localizations.h"
#include "models/this_pc/storage_insight.h"
#include "services/platform/desktop_command_runner.h"
#include "services/this_pc/storage_platform.h"

namespace lagwarden {

// The size of one folder as du reported it: its total and its direct children.
struct FolderMeasurement {
    std::optional<qint64> bytes;
    QList<StorageItem> children; // largest first
    bool complete = false; // the size can be trusted (or the folder lies on another volume)
    bool missing = false; // the folder does not exist
    bool otherVolume = false; // it lies on another file system than the startup data volume

    // The first child of that name.
    std::optional<StorageItem> child(const QString &name) const;
    bool hasBytes() const { return bytes && *bytes > 0; }

    // What du's output says of `path` (kibibyte lines "<size>\t<path>").
    static FolderMeasurement fromDu(const QString &path, const DesktopCommandResult &result);
    friend bool operator==(const FolderMeasurement &, const FolderMeasurement &) = default;
};

// What the diagnostics found: the diagnostics in their order and, when the startup APFS container was
// found, its drive.
struct MacosStorageEvidence {
    QList<StorageDiagnostic> diagnostics;
    QList<StorageDrive> drives;
};

// Explains where the startup disk's space went, beyond the folders the scan sizes itself: the APFS
// layout and snapshots (diskutil), staged macOS updates (sw_vers, plutil), simulators (xcode-select,
// xcrun) and the sizes of a fixed list of folders and of the storage rules' folders (du). It only reads.
// The storage scan makes one per scan with the home folder and the texts of the system locale; every
// program runs through the shared command runner, and one that is missing (as on Linux) gives the
// diagnostic for unreadable evidence.
class MacosStorageDiagnosticsService {
public:
    static constexpr std::chrono::milliseconds commandLimit { 30'000 };

    // `home` is not empty. `volumes` tells the data volume and the device of a path.
    MacosStorageDiagnosticsService(std::shared_ptr<const DesktopCommandRunner> runner, QString home,
        AppLocalizations strings, StoragePlatform volumes);

    // Never fails: a command that fails shows as an unknown, partial or missing diagnostic.
    // `isCancelled` answers true once the user asked the scan to stop; absent means never.
    QCoro::Task<MacosStorageEvidence> inspect(std::function<bool()> isCancelled = {});

    // The paths the diagnostics measure, in their order (the fixed folders, then the rules' paths).
    QStringList measuredPaths() const;

    // du's total and direct children of `path`, on its own file system. Never fails.
    QCoro::Task<FolderMeasurement> measure(QString path);
    // The same for a rule path, but only when it lies on the startup data volume (after following
    // links); one on another file system is complete, with no size. Never fails.
    QCoro::Task<FolderMeasurement> measureOnDataVolume(QString path);

    // 1 when the first diagnostic is the staged update, else 0: where the unavailable simulators go.
    static int stagedIndex(const QList<StorageDiagnostic> &diagnostics);

    // One simulator device from the inventory, with how many known iOS generations its runtime lies
    // behind the newest runtime that has an available device (none when that cannot be told).
    struct SimulatorEvidence {
        Json device;
        std::optional<int> gap;
        QString runtime;
    };
    // The records of every device with a valid identifier, from the inventory's "devices" map.
    static QList<SimulatorEvidence> simulatorEvidence(const Json &devices);
    // "age", "state" and "availability" of a group of devices; empty for none.
    static StorageAssessmentContext simulatorContext(const QList<SimulatorEvidence> &records);

    // The object of a JSON text; none for anything else.
    static std::optional<Json> jsonMap(const std::optional<QString> &text);

private:
    struct MeasureRun;

    QCoro::Task<std::optional<DesktopCommandResult>> _command(QString executable, QStringList arguments);
    QCoro::Task<std::optional<Json>> _plistCommand(QStringList arguments);
    QCoro::Task<void> _measureWorker(std::shared_ptr<MeasureRun> run);
    QCoro::Task<void> _addStagedUpdate(QList<StorageDiagnostic> &diagnostics, const FolderMeasurement &assets,
        bool preparationSnapshot, std::optional<QString> runningBuild);
    QCoro::Task<void> _addSimulators(QList<StorageDiagnostic> &diagnostics, const MeasureRun &run);
    QCoro::Task<void> _addExternalVolumes(QList<StorageDiagnostic> &diagnostics, const std::optional<Json> &containers,
        const Json *startupContainer, const std::function<bool()> &isCancelled);

    std::shared_ptr<const DesktopCommandRunner> _runner;
    QString _home;
    AppLocalizations _strings;
    StoragePlatform _volumes;
};

} // namespace lagwarden
