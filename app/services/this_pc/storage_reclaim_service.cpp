#include "services/this_pc/storage_reclaim_service.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>

#include "services/this_pc/storage_file_system.h"

namespace lagwarden {

namespace {

// The segments of a path split at both separators, "." dropped and ".." taking the previous one, letter
// case kept.
QStringList segmentsOf(const QString &path)
{
    static const QRegularExpression separators(QStringLiteral(R"([/\\])"));
    QStringList kept;
    for (const QString &segment : path.split(separators, Qt::SkipEmptyParts)) {
        if (segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept.append(segment);
    }
    return kept;
}

bool sameFolder(int a, int b)
{
    struct stat first { };
    struct stat second { };
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_dev == second.st_dev
        && first.st_ino == second.st_ino;
}

// The folder `path` names: the part that stands for home opened as home is (it must be home itself), the
// rest below it without passing a link or a mount point.
storage::Descriptor openNamedFolder(const QString &path, const QString &home)
{
    const QStringList homeSegments = segmentsOf(home);
    const QStringList segments = segmentsOf(path);
    if (segments.size() <= homeSegments.size())
        return {};
    const QString homePart = QLatin1Char('/') + segments.mid(0, homeSegments.size()).join(QLatin1Char('/'));
    const storage::Descriptor ownHome = storage::openFolderPath(home);
    const storage::Descriptor namedHome = storage::openFolderPath(homePart);
    if (!ownHome.isOpen() || !namedHome.isOpen() || !sameFolder(ownHome.get(), namedHome.get()))
        return {};
    return storage::openFolderBeneath(homePart, segments.mid(homeSegments.size()).join(QLatin1Char('/')));
}

enum class Identity { same, missing, other };

// Whether `path` is the folder home/relative, judged on the disk by device and inode: on a case-blind
// volume another spelling of it is the same folder, on a case-sensitive one it is another folder (or none).
// `allowed` gets the allow-listed folder when it is there.
Identity identify(const QString &path, const QString &home, const QString &relative, storage::Descriptor *allowed)
{
    int error = 0;
    storage::Descriptor folder = storage::openFolderBeneath(home, relative, &error);
    if (!folder.isOpen()) {
        // Not there: only its own spelling may ask for it, to be told it is missing.
        if (error == ENOENT && segmentsOf(path) == segmentsOf(home + QLatin1Char('/') + relative))
            return Identity::missing;
        return Identity::other;
    }
    const storage::Descriptor named = openNamedFolder(path, home);
    if (!named.isOpen() || !sameFolder(folder.get(), named.get()))
        return Identity::other;
    if (allowed)
        *allowed = std::move(folder);
    return Identity::same;
}

// Empties home/relative on a worker thread, once `path` has been found to be that folder. `now` and the
// guard in microseconds since the epoch.
ReclaimOutcome emptyFolder(const QString &path, const QString &home, const QString &relative, qint64 nowMicros,
    qint64 guardMicros, const storage::UnlinkAt &unlinkAt, const storage::StopSignal &stop)
{
    storage::Descriptor folder;
    switch (identify(path, home, relative, &folder)) {
    case Identity::missing:
        return ReclaimOutcome::refused(ReclaimRefusal::missing);
    case Identity::other:
        return ReclaimOutcome::refused(ReclaimRefusal::notReclaimable);
    case Identity::same:
        break;
    }
    std::vector<QByteArray> names;
    if (!storage::listFolder(folder.get(), names))
        return ReclaimOutcome::refused(ReclaimRefusal::unreadable);
    const std::optional<quint64> mount = storage::mountOf(folder.get());
    if (!mount)
        return ReclaimOutcome::refused(ReclaimRefusal::unreadable);

    ReclaimOutcome outcome;
    const qint64 recentSince = nowMicros - guardMicros + 1;
    const storage::RemovalRules rules { recentSince, unlinkAt };
    for (const QByteArray &name : names) {
        if (stop.requested())
            break;
        struct stat status { };
        if (!storage::statAt(folder.get(), name, status)) {
            if (errno != ENOENT)
                ++outcome.failed;
            continue;
        }
        if (!S_ISLNK(status.st_mode)) {
            // The newest change anywhere inside decides, not only the entry's own time: a folder's time
            // moves only when its direct entries change. Another mount inside makes it unreadable here.
            storage::TreeSummary summary;
            if (storage::mountAt(folder.get(), name) != mount
                || !storage::summarizeTree(folder.get(), name, stop, summary)) {
                ++outcome.failed;
                continue;
            }
            if (summary.newestModifiedMicros >= recentSince) {
                ++outcome.skipped;
                continue;
            }
        }
        // A link goes itself, never what it points at, and frees nothing. Each entry is judged again as
        // it goes, so what is written meanwhile stays.
        const storage::RemovalResult removed = storage::removeTree(folder.get(), name, stop, rules);
        outcome.freedBytes += removed.freedBytes;
        if (removed.failed)
            ++outcome.failed;
        else if (removed.keptRecent)
            ++outcome.skipped;
    }
    return outcome;
}

} // namespace

StorageReclaimService::StorageReclaimService(
    QString home, const Clock &clock, std::chrono::seconds recentChangeGuard, storage::UnlinkAt unlinkAt)
    : _home(std::move(home))
    , _clock(clock)
    , _recentChangeGuard(recentChangeGuard)
    , _unlinkAt(std::move(unlinkAt))
    , _workers(std::make_shared<storage::StorageWorkers>(1))
{
}

StorageReclaimService::~StorageReclaimService()
{
    // A deletion in flight stops at its next entry.
    _workers->shutdown()->store(true);
}

const QStringList &StorageReclaimService::allowList()
{
    static const QStringList list { QStringLiteral("Library/Caches"),
        QStringLiteral("Library/Developer/Xcode/DerivedData"), QStringLiteral(".Trash"), QStringLiteral(".cache"),
        QStringLiteral(".local/share/Trash/files"), QStringLiteral("AppData\\Local\\Temp"),
        QStringLiteral("AppData\\Local\\D3DSCache"), QStringLiteral("AppData\\Local\\npm-cache"),
        QStringLiteral("AppData\\Local\\pip\\Cache"), QStringLiteral(".nuget\\packages"),
        QStringLiteral(".gradle\\caches") };
    return list;
}

QString StorageReclaimService::normalize(const QString &path)
{
    return QLatin1Char('/') + segmentsOf(path).join(QLatin1Char('/')).toLower();
}

std::optional<QString> StorageReclaimService::allowListedFolder(const QString &path, const QString &home)
{
    if (home.isEmpty())
        return std::nullopt;
    const QString normalized = normalize(path);
    for (const QString &entry : allowList()) {
        // The text only picks the candidate; the disk tells whether the path is that folder.
        if (normalize(home + QLatin1Char('/') + entry) != normalized)
            continue;
        QString relative = entry;
        relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (identify(path, home, relative, nullptr) != Identity::other)
            return relative;
    }
    return std::nullopt;
}

bool StorageReclaimService::isReclaimablePath(const QString &path, const QString &home)
{
    return allowListedFolder(path, home).has_value();
}

std::optional<ReclaimRefusal> StorageReclaimService::refusalFor(const StorageFinding &finding) const
{
    if (!allowListedFolder(finding.path, _home))
        return ReclaimRefusal::notReclaimable;
    switch (finding.safety) {
    case ReclaimSafety::systemManaged:
        return ReclaimRefusal::systemManaged;
    case ReclaimSafety::reviewFirst:
        return ReclaimRefusal::userData;
    case ReclaimSafety::relocatable:
        return ReclaimRefusal::moveInstead;
    case ReclaimSafety::safeToDelete:
        break;
    }
    return std::nullopt;
}

QCoro::Task<ReclaimOutcome> StorageReclaimService::reclaim(StorageFinding finding)
{
    if (const auto refusal = refusalFor(finding))
        co_return ReclaimOutcome::refused(*refusal);
    // The folder as the allow-list spells it, below home; the worker checks again that the finding's path is
    // that folder when it opens it.
    const QString relative = *allowListedFolder(finding.path, _home);
    const qint64 nowMicros = _clock.now().microsecondsSinceEpoch();
    const qint64 guardMicros = qint64(_recentChangeGuard.count()) * 1'000'000;
    // Held by this call: the work may outlive the service, which then only asks it to stop.
    const std::shared_ptr<storage::StorageWorkers> workers = _workers;
    std::function<ReclaimOutcome(const storage::StopSignal &)> job
        = [path = finding.path, home = _home, relative, nowMicros, guardMicros, unlinkAt = _unlinkAt](
              const storage::StopSignal &stop) {
              return emptyFolder(path, home, relative, nowMicros, guardMicros, unlinkAt, stop);
          };
    ReclaimOutcome outcome = co_await storage::runOnWorkers<ReclaimOutcome>(*workers, std::move(job));
    co_return outcome;
}

} // namespace lagwarden
