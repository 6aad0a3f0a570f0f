#include "services/this_pc/storage_insight_service.h"

#include <algorithm>

#include <climits>
#include <cstdint>
#include <cstdlib>

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <QFile>
#include <QRegularExpression>

#include "core/async.h"
#include "core/saturating.h"
#include "services/platform/system_tool_path.h"
#include "services/this_pc/macos_storage_diagnostics_service.h"
#include "services/this_pc/storage_file_system.h"
#include "services/this_pc/storage_reclaim_service.h"

namespace lagwarden {

namespace {

// The last segment of a path, split at either separator; the whole path when it has none.
QString lastSegment(const QString &path)
{
    static const QRegularExpression separators(QStringLiteral(R"([/\\])"));
    const QStringList segments = path.split(separators, Qt::SkipEmptyParts);
    return segments.isEmpty() ? path : segments.last();
}

QString steamFolder(const QString &home)
{
    return home + QStringLiteral("/Library/Application Support/Steam/steamapps");
}

// The space of a folder's own entry (the blocks that hold its names), which du counts with what is inside
// and which a Clear, emptying the folder but keeping it, never frees: a folder emptied long ago may hold
// several blocks. Not following a link, as du does not for its argument; 0 when it cannot be read.
qint64 ownEntryBytes(const QString &path)
{
    struct stat status { };
    const QByteArray name = QFile::encodeName(path);
    if (::lstat(name.constData(), &status) != 0)
        return 0;
    return saturatingMultiply(qint64(status.st_blocks), 512);
}

// The file system that holds `path`: its mount point (the highest folder above the path on the same mount,
// a bind mount being one of its own), its size, and the space an unprivileged user may still fill
// (statvfs's f_bavail, what df calls available). None when it cannot be read.
std::optional<StorageDrive> volumeOf(const QString &path)
{
    char resolved[PATH_MAX];
    const QByteArray name = QFile::encodeName(path);
    struct statvfs space { };
    if (!::realpath(name.constData(), resolved) || ::statvfs(resolved, &space) != 0 || space.f_frsize == 0)
        return std::nullopt;
    const storage::Descriptor start = storage::openFolderPath(QFile::decodeName(resolved));
    const std::optional<quint64> mount = start.isOpen() ? storage::mountOf(start.get()) : std::nullopt;
    if (!mount)
        return std::nullopt;
    QByteArray top(resolved);
    while (top != "/") {
        const qsizetype slash = top.lastIndexOf('/');
        const QByteArray parent = slash <= 0 ? QByteArray("/") : top.left(slash);
        const storage::Descriptor above = storage::openFolderPath(QFile::decodeName(parent));
        if (!above.isOpen() || storage::mountOf(above.get()) != mount)
            break;
        top = parent;
    }
    const qint64 unit = qint64(space.f_frsize);
    StorageDrive drive;
    drive.letter = QFile::decodeName(top);
    drive.totalBytes = saturatingMultiply(qint64(std::min<fsblkcnt_t>(space.f_blocks, INT64_MAX)), unit);
    drive.freeBytes = saturatingMultiply(qint64(std::min<fsblkcnt_t>(space.f_bavail, INT64_MAX)), unit);
    drive.isSystem = true;
    return drive;
}

struct ProbeRun {
    QList<StorageProbe> probes;
    qsizetype next = 0;
    std::vector<std::optional<StorageFinding>> results; // at each probe's own position
};

} // namespace

struct StorageInsightService::Run {
    explicit Run(AppLocalizations texts)
        : strings(std::move(texts))
    {
    }

    std::shared_ptr<const DesktopCommandRunner> runner;
    StoragePlatform platform;
    AppLocalizations strings;
    const Clock *clock = nullptr;
    DeepScanLimits limits;
    std::shared_ptr<storage::StorageWorkers> workers;
    std::function<bool()> isCancelled;
    std::shared_ptr<ProbeRun> probes;

    bool cancelled() const { return isCancelled && isCancelled(); }
};

StorageInsightService::StorageInsightService(std::shared_ptr<const DesktopCommandRunner> runner,
    StoragePlatform platform, AppCatalog catalog, const Clock &clock, DeepScanLimits limits)
    : _runner(std::move(runner))
    , _platform(std::move(platform))
    , _catalog(std::move(catalog))
    , _clock(clock)
    , _limits(limits)
    , _workers(std::make_shared<storage::StorageWorkers>(1))
{
    if (!_platform.deviceOf)
        _platform.deviceOf = StoragePlatform::nativeDeviceOf;
}

StorageInsightService::~StorageInsightService()
{
    // A deep scan in flight ends at its next check.
    _workers->shutdown()->store(true);
}

QList<StorageProbe> StorageInsightService::probesFor(const StoragePlatform &platform, const AppLocalizations &s)
{
    using C = StorageCategory;
    using S = ReclaimSafety;
    const QString &home = platform.home;
    // The freedesktop cache and trash where the platform names them; a Clear empties only the folders of
    // its allow-list, so one elsewhere (an XDG_CACHE_HOME outside ~/.cache) is for review, not offered as
    // safe to clear.
    const bool freedesktop = !platform.cacheFolder.isEmpty();
    const auto clearable = [&](const QString &path) {
        return StorageReclaimService::isReclaimablePath(path, home) ? S::safeToDelete : S::reviewFirst;
    };
    StorageProbe caches { home + QStringLiteral("/Library/Caches"), C::caches, s.storageCachesTitle(), S::safeToDelete,
        s.storageMacCachesExplain(), s.storageMacCachesAction() };
    if (freedesktop) {
        caches.path = platform.cacheFolder;
        caches.safety = clearable(caches.path);
        if (caches.safety != S::safeToDelete)
            caches.action = s.storageCachesActionReview();
    }
    StorageProbe trash { home + QStringLiteral("/.Trash"), C::trash, s.storageTrashTitle(), S::safeToDelete,
        s.storageMacTrashExplain(), s.storageMacTrashAction() };
    if (!platform.trashFolder.isEmpty()) {
        trash.path = platform.trashFolder;
        trash.safety = clearable(trash.path);
    }
    // Finder and "a Mac" only on macOS.
    StorageProbe downloads { home + QStringLiteral("/Downloads"), C::downloads, s.storageDownloadsTitle(),
        S::reviewFirst, s.storageMacDownloadsExplain(), s.storageMacDownloadsAction() };
    if (freedesktop) {
        downloads.explanation = s.storageDownloadsExplainOther();
        downloads.action = s.storageDownloadsActionOther();
    }
    return {
        caches,
        { home + QStringLiteral("/Library/Developer/Xcode/DerivedData"), C::developerTools, s.storageXcodeTitle(),
            S::safeToDelete, s.storageXcodeExplain(), s.storageXcodeAction() },
        { home + QStringLiteral("/Library/Developer/CoreSimulator"), C::developerTools, s.storageSimulatorsTitle(),
            S::reviewFirst, s.storageSimulatorsExplain(), s.storageSimulatorsAction() },
        { home + QStringLiteral("/Library/Application Support/MobileSync/Backup"), C::deviceBackups,
            s.storageBackupsTitle(), S::reviewFirst, s.storageBackupsExplain(), s.storageBackupsAction() },
        { home + QStringLiteral("/Library/Mail"), C::mail, s.storageMailTitle(), S::reviewFirst, s.storageMailExplain(),
            s.storageMailAction() },
        { home + QStringLiteral("/Library/Containers/com.docker.docker"), C::containers, s.storageDockerTitle(),
            S::reviewFirst, s.storageDockerExplain(), s.storageDockerAction() },
        trash,
        downloads,
        { steamFolder(home), C::games, s.storageSteamTitle(), S::relocatable, s.storageMacSteamExplain(),
            s.storageMacSteamAction() },
    };
}

QList<StorageProbe> StorageInsightService::extraSteamProbes(const QString &home, const AppLocalizations &strings)
{
    QList<StorageProbe> probes;
    QFile file(steamFolder(home) + QStringLiteral("/libraryfolders.vdf"));
    if (!file.open(QIODevice::ReadOnly))
        return probes;
    // Steam's library list is a few lines; a file far larger than that is not one.
    const QString text = QString::fromUtf8(file.read(1 << 20));
    static const QRegularExpression entry(QStringLiteral(R"re("path"\s+"([^"]*)")re"));
    QSet<QString> seen { normalizeProbePath(steamFolder(home)) };
    auto matches = entry.globalMatch(text);
    while (matches.hasNext()) {
        QString library = matches.next().captured(1);
        library.replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        // The path goes to du as an argument: only an absolute path, which no program reads as an option.
        if (!library.startsWith(QLatin1Char('/')))
            continue;
        const QString candidate = library + QStringLiteral("/steamapps");
        if (!seen.contains(normalizeProbePath(candidate))) {
            seen.insert(normalizeProbePath(candidate));
            probes.append({ candidate, StorageCategory::games,
                strings.storageSteamTitle() + QStringLiteral(" (") + library + QLatin1Char(')'),
                ReclaimSafety::relocatable, strings.storageMacSteamExplain(), strings.storageMacSteamAction() });
        }
    }
    return probes;
}

int StorageInsightService::countSnapshots(const QString &output)
{
    int count = 0;
    for (const QString &line : output.split(QLatin1Char('\n')))
        if (line.trimmed().startsWith(QLatin1String("com.apple.TimeMachine.")))
            ++count;
    return count;
}

std::optional<qint64> StorageInsightService::parseDuKilobytes(const QString &output)
{
    static const QRegularExpression leading(QStringLiteral(R"(\A(\d+))"));
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            continue;
        const QRegularExpressionMatch match = leading.match(trimmed);
        if (!match.hasMatch())
            return std::nullopt;
        bool ok = false;
        const qint64 kibibytes = match.captured(1).toLongLong(&ok);
        // A figure too large for a qint64 does not read; one that fits but not in bytes saturates.
        return ok ? std::optional<qint64>(saturatingMultiply(kibibytes, 1024)) : std::nullopt;
    }
    return std::nullopt;
}

QString StorageInsightService::normalizeProbePath(const QString &path)
{
    QString normalized = path.toLower();
    normalized.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return normalized;
}

namespace {

struct DeepWalk {
    const QSet<QString> &probePaths;
    const DeepScanLimits &limits;
    const storage::StopSignal &stop;
    Stopwatch clock;
    int listed = 0;
    std::vector<DeepScanCandidate> candidates;

    bool outOfBudget() const
    {
        return listed >= limits.maxDirectories || clock.elapsedMilliseconds() >= limits.timeBudget.count()
            || stop.requested();
    }

    // The total length of what the walk reached below `folder`.
    qint64 walk(int folder, const QString &path, int depth)
    {
        if (outOfBudget())
            return 0;
        ++listed;
        std::vector<QByteArray> names;
        if (!storage::listFolder(folder, names))
            return 0;
        qint64 total = 0;
        for (const QByteArray &name : names) {
            if (outOfBudget())
                break;
            struct stat status { };
            if (!storage::statAt(folder, name, status) || S_ISLNK(status.st_mode))
                continue;
            const QString entryName = QFile::decodeName(name);
            if (entryName.compare(QLatin1String("library"), Qt::CaseInsensitive) == 0)
                continue;
            const QString entryPath = path + QLatin1Char('/') + entryName;
            if (probePaths.contains(StorageInsightService::normalizeProbePath(entryPath)))
                continue;
            if (S_ISDIR(status.st_mode)) {
                if (depth > limits.maxDepth - 1)
                    continue;
                const storage::Descriptor child = storage::openFolderAt(folder, name);
                if (!child.isOpen())
                    continue;
                const qint64 size = walk(child.get(), entryPath, depth + 1);
                total += size;
                if (size >= limits.sizeThreshold)
                    candidates.push_back({ entryPath, size });
            } else if (S_ISREG(status.st_mode)) {
                const qint64 size = qint64(status.st_size);
                total += size;
                if (size >= limits.sizeThreshold)
                    candidates.push_back({ entryPath, size });
            }
        }
        return total;
    }
};

} // namespace

DeepScanOutcome StorageInsightService::deepScan(const QStringList &roots, const QSet<QString> &probePaths,
    const DeepScanLimits &limits, const storage::StopSignal &stop)
{
    DeepWalk walk { probePaths, limits, stop, {}, 0, {} };
    for (const QString &root : roots) {
        if (walk.outOfBudget())
            break;
        const storage::Descriptor folder = storage::openFolderPath(root);
        if (folder.isOpen())
            walk.walk(folder.get(), root, 0);
    }
    std::stable_sort(walk.candidates.begin(), walk.candidates.end(),
        [](const DeepScanCandidate &a, const DeepScanCandidate &b) { return a.bytes > b.bytes; });
    if (walk.candidates.size() > std::size_t(limits.maxFindings))
        walk.candidates.resize(std::size_t(limits.maxFindings));
    return { std::move(walk.candidates), walk.listed };
}

QCoro::Task<StorageInsight> StorageInsightService::inspect(bool deep, std::function<bool()> isCancelled)
{
    // The texts of this moment's language, kept in the insight.
    auto run = std::make_shared<Run>(_catalog.appStringsForSystemLocale());
    run->runner = _runner;
    run->platform = _platform;
    run->clock = &_clock;
    run->limits = _limits;
    run->workers = _workers;
    run->isCancelled = std::move(isCancelled);
    return _inspect(std::move(run), deep);
}

QCoro::Task<std::optional<QString>> StorageInsightService::_run(
    std::shared_ptr<Run> run, QString executable, QStringList arguments, bool ignoreExitCode)
{
    std::optional<QString> output;
    try {
        DesktopCommandResult result = co_await run->runner->run(executable, arguments, commandLimit);
        if (ignoreExitCode || result.exitCode == 0)
            output = std::move(result.stdout);
    } catch (...) {
        // Not started, out of time or unreadable: nothing from this command.
    }
    co_return output;
}

QCoro::Task<QList<StorageItem>> StorageInsightService::_inspectChildren(std::shared_ptr<Run> run, QString path)
{
    // "-k -d 1", not "-sk -d 1": both du's refuse -s together with a depth, and gave no items at all.
    std::optional<QString> output;
    try {
        const QStringList arguments { QStringLiteral("-k"), QStringLiteral("-d"), QStringLiteral("1"), path };
        output = co_await withTimeout(_run(run, systemToolPath(QStringLiteral("du")), arguments, true), probeLimit);
    } catch (...) {
    }
    QList<StorageItem> items;
    if (!output)
        co_return items;
    static const QRegularExpression line(QStringLiteral(R"(\A(\d+)\s+(.+)\z)"));
    for (const QString &raw : output->split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(raw.trimmed());
        if (!match.hasMatch())
            continue;
        bool ok = false;
        const qint64 kibibytes = match.captured(1).toLongLong(&ok);
        const QString entry = match.captured(2);
        if (!ok || entry == path)
            continue;
        items.append(
            { entry.mid(entry.lastIndexOf(QLatin1Char('/')) + 1), entry, saturatingMultiply(kibibytes, 1024) });
    }
    std::stable_sort(
        items.begin(), items.end(), [](const StorageItem &a, const StorageItem &b) { return a.bytes > b.bytes; });
    co_return items.mid(0, 20);
}

QCoro::Task<std::optional<StorageFinding>> StorageInsightService::_scanProbe(
    std::shared_ptr<Run> run, StorageProbe probe)
{
    std::optional<QString> output;
    try {
        const QStringList arguments { QStringLiteral("-sk"), probe.path };
        output = co_await withTimeout(_run(run, systemToolPath(QStringLiteral("du")), arguments, true), probeLimit);
    } catch (...) {
    }
    const std::optional<qint64> size = output ? parseDuKilobytes(*output) : std::nullopt;
    // What is inside, as a Clear would free it: an emptied folder is no finding.
    const qint64 contents = size ? std::max<qint64>(0, *size - ownEntryBytes(probe.path)) : 0;
    if (contents == 0)
        co_return std::nullopt;
    StorageFinding finding;
    finding.category = probe.category;
    finding.title = probe.title;
    finding.path = probe.path;
    finding.bytes = contents;
    finding.safety = probe.safety;
    finding.explanation = probe.explanation;
    finding.action = probe.action;
    if (probe.category == StorageCategory::downloads || probe.category == StorageCategory::caches)
        finding.items = co_await _inspectChildren(run, probe.path);
    co_return finding;
}

QCoro::Task<void> StorageInsightService::_probeWorker(std::shared_ptr<Run> run)
{
    ProbeRun &probes = *run->probes;
    while (probes.next < probes.probes.size() && !run->cancelled()) {
        const qsizetype index = probes.next++;
        probes.results[std::size_t(index)] = co_await _scanProbe(run, probes.probes.at(index));
    }
}

QCoro::Task<StorageInsight> StorageInsightService::_inspect(std::shared_ptr<Run> run, bool deep)
{
    const QString home = run->platform.home;
    StorageInsight insight;
    insight.scannedAt = StorageTimestamp::local(run->clock->now());
    if (home.isEmpty())
        co_return insight;

    // Only macOS has the tools of the snapshots and the diagnostics (readsMacosEvidence).
    if (run->platform.readsMacosEvidence) {
        const QStringList snapshotArguments { QStringLiteral("listlocalsnapshots"), QStringLiteral("/") };
        const std::optional<QString> snapshots
            = co_await _run(run, systemToolPath(QStringLiteral("tmutil")), snapshotArguments, false);
        if (const int count = snapshots ? countSnapshots(*snapshots) : 0; count > 0) {
            StorageFinding finding;
            finding.category = StorageCategory::snapshots;
            finding.title = run->strings.storageSnapshotsTitle();
            finding.path = QStringLiteral("/");
            finding.bytes = 0;
            finding.safety = ReclaimSafety::systemManaged;
            finding.explanation = run->strings.storageSnapshotsExplain(count);
            finding.action = run->strings.storageSnapshotsAction();
            finding.itemCount = count;
            insight.findings.append(finding);
        }

        MacosStorageDiagnosticsService diagnostics(run->runner, home, run->strings, run->platform);
        MacosStorageEvidence evidence = co_await diagnostics.inspect(run->isCancelled);
        insight.diagnostics = std::move(evidence.diagnostics);
        insight.drives = std::move(evidence.drives);
    }

    run->probes = std::make_shared<ProbeRun>();
    run->probes->probes = probesFor(run->platform, run->strings) + extraSteamProbes(home, run->strings);
    run->probes->results.resize(std::size_t(run->probes->probes.size()));
    {
        std::vector<QCoro::Task<void>> workers;
        const qsizetype count = std::min<qsizetype>(run->probes->probes.size(), 5);
        for (qsizetype i = 0; i < count; ++i)
            workers.push_back(_probeWorker(run));
        for (QCoro::Task<void> &worker : workers)
            co_await std::move(worker);
    }
    for (const std::optional<StorageFinding> &finding : run->probes->results)
        if (finding)
            insight.findings.append(*finding);

    // Without the macOS evidence no volume was measured: the home folder's own one, read off the event
    // loop (a home on a network file system can be slow to answer).
    if (!run->platform.readsMacosEvidence && !run->cancelled()) {
        std::function<std::optional<StorageDrive>(const storage::StopSignal &)> read
            = [home](const storage::StopSignal &) { return volumeOf(home); };
        const std::optional<StorageDrive> drive = co_await storage::runOnWorkers<std::optional<StorageDrive>>(
            *run->workers, std::move(read), run->isCancelled);
        if (drive)
            insight.drives.append(*drive);
    }

    if (deep) {
        QSet<QString> probePaths;
        for (const StorageProbe &probe : run->probes->probes)
            probePaths.insert(normalizeProbePath(probe.path));
        const DeepScanLimits limits = run->limits;
        std::function<DeepScanOutcome(const storage::StopSignal &)> job
            = [home, probePaths, limits](
                  const storage::StopSignal &stop) { return deepScan({ home }, probePaths, limits, stop); };
        const DeepScanOutcome outcome
            = co_await storage::runOnWorkers<DeepScanOutcome>(*run->workers, std::move(job), run->isCancelled);
        for (const DeepScanCandidate &candidate : outcome.candidates) {
            StorageFinding finding;
            finding.category = StorageCategory::unclassified;
            finding.title = lastSegment(candidate.path);
            finding.path = candidate.path;
            finding.bytes = candidate.bytes;
            finding.safety = StorageReclaimService::isReclaimablePath(candidate.path, home)
                ? ReclaimSafety::safeToDelete
                : ReclaimSafety::reviewFirst;
            insight.findings.append(finding);
        }
    }

    std::stable_sort(insight.findings.begin(), insight.findings.end(),
        [](const StorageFinding &a, const StorageFinding &b) { return a.bytes > b.bytes; });

    if (home.contains(QLatin1String("/Library/Containers/"))) {
        // Inside an application sandbox the user's files are out of sight.
        insight.sawFilesystem = false;
    } else if (run->platform.macosHomeLayout) {
        struct stat status { };
        const QByteArray preferences = QFile::encodeName(home + QStringLiteral("/Library/Preferences"));
        insight.sawFilesystem = ::stat(preferences.constData(), &status) == 0;
    } else {
        // No Library/Preferences outside macOS: the scan saw the files when it could list home.
        std::vector<QByteArray> names;
        const storage::Descriptor folder = storage::openFolderPath(home);
        insight.sawFilesystem = folder.isOpen() && storage::listFolder(folder.get(), names);
    }
    insight.scannedAt = StorageTimestamp::local(run->clock->now());
    insight.isDeepScan = deep;
    co_return insight;
}

} // namespace lagwarden
