#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "models/storage_insight.h"
#include "services/storage_platform.h"

namespace lagwarden {

namespace storage {
class StorageWorkers;
} // namespace storage

// Why a folder is not moved, in this order.
enum class RelocationRefusal {
    notEligible,
    sourceMissing,
    targetMissing,
    targetOccupied,
    sameVolume,
    alreadyLinked,
    copyFailed,
    verifyFailed,
    linkFailed,
};
QString relocationRefusalName(RelocationRefusal refusal);

struct RelocationOutcome {
    qint64 movedBytes = 0;
    std::optional<QString> newPath;
    std::optional<RelocationRefusal> refusal;

    static RelocationOutcome refused(RelocationRefusal refusal) { return { 0, std::nullopt, refusal }; }
    friend bool operator==(const RelocationOutcome &, const RelocationOutcome &) = default;
};

// A volume a folder can be moved to.
struct ExternalVolume {
    QString name; // the folder name under the volumes folder
    QString path;
    std::optional<qint64> freeBytes;
    bool writable = false;

    friend bool operator==(const ExternalVolume &, const ExternalVolume &) = default;
};

// The file operations of a move that a test may make fail. Each returns true on success (errno set on
// failure); the defaults are the real ones.
struct RelocationOperations {
    // Copies the content of the open file `from` into the open file `to`.
    std::function<bool(int from, int to)> copyContent;
    // Creates the link `name` in the folder `folder`, pointing at `target`.
    std::function<bool(const QByteArray &target, int folder, const QByteArray &name)> makeLink;
};

// Moves the Xcode derived-data folder the scan names to another volume and leaves a symbolic link in its
// place, and lists the volumes that can take it. The source goes only once its copy has been verified
// and the link stands: it is moved aside, the link made, and only then deleted; a failure moves it back.
// The copy never follows a link (links inside are copied as links) and stays on the source's device.
// The work runs on a worker thread of its own. Stateless between calls; the controller runs one at a
// time.
class StorageRelocationService {
public:
    explicit StorageRelocationService(StoragePlatform platform, RelocationOperations operations = {});
    ~StorageRelocationService();

    // Never throws for disk conditions: every problem becomes a refusal.
    QCoro::Task<RelocationOutcome> relocate(StorageFinding finding, QString targetVolume);
    // The folders under the volume roots that are not links, with their free space and whether a file can
    // be written there, sorted by name.
    QCoro::Task<QList<ExternalVolume>> externalVolumes();

    // The one folder that may move: home + "/Library/Developer/Xcode/DerivedData".
    static QString derivedDataFolder(const QString &home);

private:
    StoragePlatform _platform;
    RelocationOperations _operations;
    std::shared_ptr<storage::StorageWorkers> _workers;
};

} // namespace lagwarden
