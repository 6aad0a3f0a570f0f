#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/enum_names.h"
#include "models/this_pc/storage_insight.h"
#include "services/this_pc/storage_platform.h"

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
constexpr auto enumNames(RelocationRefusal)
{
    return std::to_array<EnumName<RelocationRefusal>>({
        { RelocationRefusal::notEligible, "notEligible" },
        { RelocationRefusal::sourceMissing, "sourceMissing" },
        { RelocationRefusal::targetMissing, "targetMissing" },
        { RelocationRefusal::targetOccupied, "targetOccupied" },
        { RelocationRefusal::sameVolume, "sameVolume" },
        { RelocationRefusal::alreadyLinked, "alreadyLinked" },
        { RelocationRefusal::copyFailed, "copyFailed" },
        { RelocationRefusal::verifyFailed, "verifyFailed" },
        { RelocationRefusal::linkFailed, "linkFailed" },
    });
}

struct RelocationOutcome {
    qint64 movedBytes = 0;
    std::optional<QString> newPath;
    std::optional<RelocationRefusal> refusal;
    // The move took place, but part of the old folder could not be removed and still takes space; the
    // next start tries again.
    bool oldFolderLeft = false;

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
    // renameat2(2) with its flags (RENAME_EXCHANGE, RENAME_NOREPLACE).
    std::function<bool(int fromFolder, const QByteArray &from, int toFolder, const QByteArray &to, unsigned flags)>
        rename;
    // unlinkat(2), for what a move removes.
    std::function<int(int folder, const char *name, int flags)> unlinkAt;
};

// What settling a move that an earlier run left under way came to.
enum class MoveRecovery {
    nothingRecorded, // no move was under way
    settled, // it was finished or rolled back, and its record is gone
    pending, // it could not be settled now (the volume is not there, say); its record stays
};

// Moves the Xcode derived-data folder the scan names to another volume and leaves a symbolic link in its
// place, and lists the volumes that can take it. The copy is made under a hidden name on the volume and
// verified; a link made beside the source then changes places with it in one step (so the source path is
// always the folder or the link), the copy takes its name, and only then is the old folder deleted. The
// copy never follows a link (links inside are copied as links) and never enters another mount.
//
// A move under way is recorded in a file of its own (`moveRecord`) before it touches the disk, naming the
// hidden copy and the set-aside folder it makes. After a crash, recoverInterruptedMove() (the controller
// calls it at start, and every move calls it first) finishes a move whose link already stands and rolls
// back any other; it removes only what the record names. The work runs on a worker thread of its own; the
// controller runs one move at a time.
class StorageRelocationService {
public:
    StorageRelocationService(
        StoragePlatform platform, QString moveRecord, const Clock &clock, RelocationOperations operations = {});
    ~StorageRelocationService();

    // Never throws for disk conditions: every problem becomes a refusal. A recorded move that cannot be
    // settled first is answered with `copyFailed`, the disk untouched.
    QCoro::Task<RelocationOutcome> relocate(StorageFinding finding, QString targetVolume);
    // Finishes or rolls back a move an earlier run left under way.
    QCoro::Task<MoveRecovery> recoverInterruptedMove();
    // The folders under the volume roots that are not links, with their free space and whether a file can
    // be written there, sorted by name.
    QCoro::Task<QList<ExternalVolume>> externalVolumes();

    // The one folder that may move: home + "/Library/Developer/Xcode/DerivedData".
    static QString derivedDataFolder(const QString &home);

private:
    StoragePlatform _platform;
    QString _moveRecord;
    const Clock &_clock;
    RelocationOperations _operations;
    std::shared_ptr<storage::StorageWorkers> _workers;
};

} // namespace lagwarden
