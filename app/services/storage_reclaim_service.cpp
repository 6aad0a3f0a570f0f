#include "services/storage_reclaim_service.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QRegularExpression>

#include "services/storage_file_system.h"

namespace lagwarden {

QString reclaimRefusalName(ReclaimRefusal refusal)
{
    switch (refusal) {
    case ReclaimRefusal::notReclaimable:
        return QStringLiteral("notReclaimable");
    case ReclaimRefusal::userData:
        return QStringLiteral("userData");
    case ReclaimRefusal::systemManaged:
        return QStringLiteral("systemManaged");
    case ReclaimRefusal::moveInstead:
        return QStringLiteral("moveInstead");
    case ReclaimRefusal::missing:
        return QStringLiteral("missing");
    case ReclaimRefusal::unreadable:
        break;
    }
    return QStringLiteral("unreadable");
}

namespace {

// Empties home/relative on a worker thread. `now` and the guard in microseconds since the epoch.
ReclaimOutcome emptyFolder(
    const QString &home, const QString &relative, qint64 nowMicros, qint64 guardMicros, const storage::StopSignal &stop)
{
    int error = 0;
    const storage::Descriptor folder = storage::openFolderBeneath(home, relative, &error);
    if (!folder.isOpen()) {
        if (error == ENOENT)
            return ReclaimOutcome::refused(ReclaimRefusal::missing);
        // A link (ELOOP) or something other than a folder on the way is not the allow-listed folder.
        if (error == ELOOP || error == ENOTDIR || error == EINVAL)
            return ReclaimOutcome::refused(ReclaimRefusal::notReclaimable);
        return ReclaimOutcome::refused(ReclaimRefusal::unreadable);
    }
    struct stat own { };
    std::vector<QByteArray> names;
    if (::fstat(folder.get(), &own) != 0 || !storage::listFolder(folder.get(), names))
        return ReclaimOutcome::refused(ReclaimRefusal::unreadable);

    ReclaimOutcome outcome;
    const auto recent = [&](qint64 modified) { return nowMicros - modified < guardMicros; };
    for (const QByteArray &name : names) {
        if (stop.requested())
            break;
        struct stat status { };
        if (!storage::statAt(folder.get(), name, status)) {
            ++outcome.failed;
            continue;
        }
        if (S_ISLNK(status.st_mode)) {
            // The link goes, never what it points at; it frees nothing.
            if (recent(storage::modifiedMicros(status)))
                ++outcome.skipped;
            else if (::unlinkat(folder.get(), name.constData(), 0) != 0)
                ++outcome.failed;
            continue;
        }
        if (S_ISDIR(status.st_mode) && status.st_dev != own.st_dev) {
            // Another file system mounted inside: not part of what the folder holds.
            ++outcome.failed;
            continue;
        }
        // The newest change anywhere inside decides, not only the entry's own time: a folder's time moves
        // only when its direct entries change.
        storage::TreeSummary summary;
        if (!storage::summarizeTree(folder.get(), name, stop, summary)) {
            ++outcome.failed;
            continue;
        }
        if (recent(summary.newestModifiedMicros)) {
            ++outcome.skipped;
            continue;
        }
        if (storage::removeTree(folder.get(), name, stop))
            outcome.freedBytes += summary.fileBytes;
        else
            ++outcome.failed;
    }
    return outcome;
}

} // namespace

StorageReclaimService::StorageReclaimService(QString home, const Clock &clock, std::chrono::seconds recentChangeGuard)
    : _home(std::move(home))
    , _clock(clock)
    , _recentChangeGuard(recentChangeGuard)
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
    return QLatin1Char('/') + kept.join(QLatin1Char('/')).toLower();
}

bool StorageReclaimService::isReclaimablePath(const QString &path, const QString &home)
{
    if (home.isEmpty())
        return false;
    const QString normalized = normalize(path);
    for (const QString &entry : allowList())
        if (normalize(home + QLatin1Char('/') + entry) == normalized)
            return true;
    return false;
}

std::optional<QString> StorageReclaimService::_allowListed(const QString &path) const
{
    if (_home.isEmpty())
        return std::nullopt;
    const QString normalized = normalize(path);
    for (const QString &entry : allowList())
        if (normalize(_home + QLatin1Char('/') + entry) == normalized)
            return entry;
    return std::nullopt;
}

std::optional<ReclaimRefusal> StorageReclaimService::refusalFor(const StorageFinding &finding) const
{
    if (!_allowListed(finding.path))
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
    // The folder as the allow-list spells it, below home: the finding's own text only chose which.
    QString relative = *_allowListed(finding.path);
    relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const qint64 nowMicros = _clock.now().microsecondsSinceEpoch();
    const qint64 guardMicros = qint64(_recentChangeGuard.count()) * 1'000'000;
    // Held by this call: the work may outlive the service, which then only asks it to stop.
    const std::shared_ptr<storage::StorageWorkers> workers = _workers;
    std::function<ReclaimOutcome(const storage::StopSignal &)> job
        = [home = _home, relative, nowMicros, guardMicros](
              const storage::StopSignal &stop) { return emptyFolder(home, relative, nowMicros, guardMicros, stop); };
    ReclaimOutcome outcome = co_await storage::runOnWorkers<ReclaimOutcome>(*workers, std::move(job));
    co_return outcome;
}

} // namespace lagwarden
