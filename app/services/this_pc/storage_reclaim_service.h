#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "core/enum_names.h"
#include "models/this_pc/storage_insight.h"

namespace lagwarden {

namespace storage {
class StorageWorkers;
using UnlinkAt = std::function<int(int folder, const char *name, int flags)>;
} // namespace storage

// Why a folder is not emptied, in this order.
enum class ReclaimRefusal {
    notReclaimable, // not on the allow-list (or not the allow-listed folder itself)
    userData, // the finding is marked review-first
    systemManaged, // macOS manages it
    moveInstead, // the finding is relocatable
    missing, // the folder does not exist
    unreadable, // its entries cannot be listed
};
constexpr auto enumNames(ReclaimRefusal)
{
    return std::to_array<EnumName<ReclaimRefusal>>({
        { ReclaimRefusal::notReclaimable, "notReclaimable" },
        { ReclaimRefusal::userData, "userData" },
        { ReclaimRefusal::systemManaged, "systemManaged" },
        { ReclaimRefusal::moveInstead, "moveInstead" },
        { ReclaimRefusal::missing, "missing" },
        { ReclaimRefusal::unreadable, "unreadable" },
    });
}

struct ReclaimOutcome {
    qint64 freedBytes = 0;
    int skipped = 0; // entries left because they changed recently
    int failed = 0; // entries whose deletion failed
    std::optional<ReclaimRefusal> refusal; // a refused outcome has all counts 0

    static ReclaimOutcome refused(ReclaimRefusal refusal) { return { 0, 0, 0, refusal }; }
    friend bool operator==(const ReclaimOutcome &, const ReclaimOutcome &) = default;
};

// Empties a folder the storage scan reported, but only one of a short allow-list of folders whose
// contents rebuild themselves (caches, trash, derived build data), and never an entry that it or anything
// under it changed in the last five minutes, judged again as each one is removed. The folder itself stays.
// It acts only when the finding's path is the allow-listed folder below the home folder itself (the same
// folder by device and inode, reached without passing a link or a mount point), and deletes relative to it
// without following links or entering another mount, so a finding whose path only looks like an
// allow-listed one, an allow-listed folder replaced by a link, or a folder mounted inside cannot send it
// elsewhere. The deletion runs on a worker thread of its own. Stateless between calls; the controller runs
// one at a time.
class StorageReclaimService {
public:
    static constexpr std::chrono::seconds defaultRecentChangeGuard { 300 };

    // `unlinkAt` stands in for unlinkat(2) when a test gives one.
    StorageReclaimService(QString home, const Clock &clock,
        std::chrono::seconds recentChangeGuard = defaultRecentChangeGuard, storage::UnlinkAt unlinkAt = {});
    ~StorageReclaimService();

    // The allow-list, relative to the home folder (either separator).
    static const QStringList &allowList();
    // Whether `path` is an allow-listed folder of `home`: its text names one (ignoring letter case,
    // separator style, repeated separators and dot segments) and on the disk it is that folder, reached
    // without passing a link or a mount point below home. A folder that is not there counts when the path
    // spells it as the list does. False for an empty home.
    static bool isReclaimablePath(const QString &path, const QString &home);
    // The allow-list entry (with slashes) whose folder `path` is, as isReclaimablePath decides.
    static std::optional<QString> allowListedFolder(const QString &path, const QString &home);
    // The comparison form: segments split at both separators, "." dropped, ".." taking the previous one,
    // joined with slashes, lower case, with a leading slash.
    static QString normalize(const QString &path);

    // Why `finding` would not be emptied; none when it may be.
    std::optional<ReclaimRefusal> refusalFor(const StorageFinding &finding) const;
    // Never throws for disk conditions: every problem becomes a refusal or a count.
    QCoro::Task<ReclaimOutcome> reclaim(StorageFinding finding);

private:
    QString _home;
    const Clock &_clock;
    std::chrono::seconds _recentChangeGuard;
    storage::UnlinkAt _unlinkAt;
    std::shared_ptr<storage::StorageWorkers> _workers;
};

} // namespace lagwarden
