#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/clock.h"
#include "l10n/app_strings.h"
#include "models/this_pc/storage_insight.h"
#include "services/platform/desktop_command_runner.h"
#include "services/this_pc/storage_platform.h"

namespace lagwarden {

namespace storage {
class StopSignal;
class StorageWorkers;
} // namespace storage

// The bounds of the deep scan of the home folder.
struct DeepScanLimits {
    int maxDepth = 6; // folders more levels below the root are not entered
    int maxFindings = 50;
    int maxDirectories = 100'000; // listed folders
    qint64 sizeThreshold = 524'288'000; // 500 MiB: smaller files and folders are no finding
    std::chrono::milliseconds timeBudget { 45'000 };
};

// One folder every scan sizes.
struct StorageProbe {
    QString path;
    StorageCategory category = StorageCategory::caches;
    QString title;
    ReclaimSafety safety = ReclaimSafety::reviewFirst;
    QString explanation;
    QString action;
};

// One large file or folder the deep scan found.
struct DeepScanCandidate {
    QString path;
    qint64 bytes = 0;
    friend bool operator==(const DeepScanCandidate &, const DeepScanCandidate &) = default;
};

// What a deep scan walked: the candidates (largest first, at most the limit) and how many folders it listed.
struct DeepScanOutcome {
    std::vector<DeepScanCandidate> candidates;
    int listedDirectories = 0;
};

// Produces the StorageInsight the storage screens show: Time Machine local snapshots (tmutil), the macOS
// storage diagnostics, the sizes of nine well-known folders and of every further Steam library (du) and,
// on request, a deep scan of the home folder for files and folders of at least 500 MiB. The controller
// makes one and runs one inspection at a time. Texts come from the system locale's catalog at the moment
// a scan runs, so a stored insight keeps the language of its run. The deep scan walks on a worker thread
// of its own, never following links.
class StorageInsightService {
public:
    static constexpr std::chrono::milliseconds commandLimit { 60'000 };
    static constexpr std::chrono::milliseconds probeLimit { 30'000 };

    StorageInsightService(std::shared_ptr<const DesktopCommandRunner> runner, StoragePlatform platform,
        AppCatalog catalog, const Clock &clock, DeepScanLimits limits = {});
    ~StorageInsightService();

    // The home folder is known.
    bool isSupported() const { return !_platform.home.isEmpty(); }

    // Never fails: a command that fails leaves out what it would have found. `isCancelled` is asked
    // between steps; once it answers true, what was found so far is returned.
    QCoro::Task<StorageInsight> inspect(bool deep = false, std::function<bool()> isCancelled = {});

    // The nine probes of the platform's home folder, in their order (its own cache and trash folders in
    // place of the macOS ones where it names them), then the Steam libraries "libraryfolders.vdf" names
    // beside the main one.
    static QList<StorageProbe> probesFor(const StoragePlatform &platform, const AppLocalizations &strings);
    static QList<StorageProbe> extraSteamProbes(const QString &home, const AppLocalizations &strings);

    // The lines of tmutil's listing that name a Time Machine snapshot.
    static int countSnapshots(const QString &output);
    // The leading number of du's first line, in bytes (du counts kibibytes).
    static std::optional<qint64> parseDuKilobytes(const QString &output);
    // Walks `roots` for large files and folders; `probePaths` in the normalised form of normalizeProbePath.
    // Runs on the calling thread.
    static DeepScanOutcome deepScan(const QStringList &roots, const QSet<QString> &probePaths,
        const DeepScanLimits &limits, const storage::StopSignal &stop);
    // Lower case, every slash a backslash: how probe folders are told apart from the rest.
    static QString normalizeProbePath(const QString &path);

private:
    struct Run;
    static QCoro::Task<StorageInsight> _inspect(std::shared_ptr<Run> run, bool deep);
    static QCoro::Task<std::optional<QString>> _run(
        std::shared_ptr<Run> run, QString executable, QStringList arguments, bool ignoreExitCode);
    static QCoro::Task<void> _probeWorker(std::shared_ptr<Run> run);
    static QCoro::Task<std::optional<StorageFinding>> _scanProbe(std::shared_ptr<Run> run, StorageProbe probe);
    static QCoro::Task<QList<StorageItem>> _inspectChildren(std::shared_ptr<Run> run, QString path);

    std::shared_ptr<const DesktopCommandRunner> _runner;
    StoragePlatform _platform;
    AppCatalog _catalog;
    const Clock &_clock;
    DeepScanLimits _limits;
    std::shared_ptr<storage::StorageWorkers> _workers;
};

} // namespace lagwarden
