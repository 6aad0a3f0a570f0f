#include "services/app_data/local_data.h"

#include <algorithm>

#include <QDir>
#include <QFileInfo>

#include "core/atomic_file.h"
#include "core/temporary_files.h"

namespace lagwarden {

namespace {

using Fate = LocalFileFate;
using Kind = LocalRecordKind;

const QString temporaryMark = QStringLiteral(".tmp");
const QString keptAsideMark = QStringLiteral(".unreadable-");

bool matches(const QString &pattern, const QString &name)
{
    const qsizetype star = pattern.indexOf(QLatin1Char('*'));
    if (star < 0)
        return name == pattern;
    const QString head = pattern.left(star);
    const QString tail = pattern.mid(star + 1);
    return name.size() >= head.size() + tail.size() && name.startsWith(head) && name.endsWith(tail);
}

std::optional<LocalDataFile> entryNamed(const QString &name)
{
    for (const LocalDataFile &file : localDataFiles()) {
        if (matches(file.name, name))
            return file;
    }
    return std::nullopt;
}

} // namespace

QString name(LocalRecordKind kind)
{
    switch (kind) {
    case Kind::testResults:
        return QStringLiteral("test results");
    case Kind::savedReports:
        return QStringLiteral("saved reports");
    case Kind::incidents:
        return QStringLiteral("incidents");
    case Kind::liveIncidents:
        return QStringLiteral("live incidents");
    case Kind::pathRuns:
        return QStringLiteral("path runs");
    case Kind::markedMoments:
        return QStringLiteral("marked moments");
    case Kind::comparisons:
        return QStringLiteral("comparisons");
    case Kind::monitorLog:
        return QStringLiteral("monitor log");
    case Kind::supportBundles:
        return QStringLiteral("support bundles");
    }
    return QStringLiteral("records");
}

void LocalDataClearing::add(LocalRecordKind kind)
{
    if (notCleared.contains(kind))
        return;
    const auto later = std::find_if(
        notCleared.begin(), notCleared.end(), [kind](LocalRecordKind other) { return int(other) > int(kind); });
    notCleared.insert(later, kind);
}

const QList<LocalDataFile> &localDataFiles()
{
    static const QList<LocalDataFile> files {
        // The records.
        { QStringLiteral("connection_history.json"), Fate::deleted, Kind::testResults, false,
            QStringLiteral("the results of the connection tests and background checks") },
        { QStringLiteral("incidents.json"), Fate::deleted, Kind::incidents, false,
            QStringLiteral("the incidents, with the check results before and during each") },
        { QStringLiteral("path-runs.json"), Fate::deleted, Kind::pathRuns, false,
            QStringLiteral("the path monitor's runs: the routers' addresses and round trips") },
        { QStringLiteral("symptom-marker.json"), Fate::deleted, Kind::markedMoments, false,
            QStringLiteral("the moment the user marked, with the measurements around it") },
        { QStringLiteral("lagwarden/adaptive-last-session.json"), Fate::deleted, Kind::comparisons, false,
            QStringLiteral("the adaptive traffic comparison: the newest results, before and during a session") },
        { QStringLiteral("lagwarden/boost-proof.json"), Fate::deleted, Kind::comparisons, true,
            QStringLiteral("the boost checklist's measurements (never written on this platform)") },
        { QStringLiteral("watch-probe.jsonl"), Fate::deleted, Kind::monitorLog, true,
            QStringLiteral("the watch probe's log of its light checks, waiting to be sent") },
        { QStringLiteral("lagwarden-support-*.json"), Fate::deleted, Kind::supportBundles, true,
            QStringLiteral("support bundles an earlier version wrote here (they now go beside the exported "
                           "reports, which stay): recent results and operations at the time of the export") },
        // Records beside what stays.
        { QStringLiteral("lagwarden/app-state.json"), Fate::emptied, Kind::savedReports, false,
            QStringLiteral("the preferences, which stay; the gaming session reports, the operation timeline, "
                           "the benchmark, the last check-up and the last storage scan go") },
        { QStringLiteral("live-incidents.json"), Fate::emptied, Kind::liveIncidents, false,
            QStringLiteral("the live incidents with their activity snapshots, which go; the activity "
                           "snapshot switch stays") },
        { QStringLiteral("monitor_state.json"), Fate::emptied, Kind::monitorLog, false,
            QStringLiteral("the background monitor's attempts and data use, which go; the time of its last "
                           "check stays, so that no check starts at once") },
        // What undo needs.
        { QStringLiteral("lagwarden/changes.json"), Fate::kept, std::nullopt, false,
            QStringLiteral("the change ledger: what the program changed on the system, to undo it") },
        { QStringLiteral("lagwarden/traffic-policy-journal.json"), Fate::kept, std::nullopt, false,
            QStringLiteral("the traffic policies' recovery journal, to undo them (only read here)") },
        { QStringLiteral("lagwarden/storage-move.json"), Fate::kept, std::nullopt, false,
            QStringLiteral("the record of a move of a storage folder under way, to finish or undo it after a crash") },
        // The user's choices and consents.
        { QStringLiteral("language-preference.txt"), Fate::kept, std::nullopt, false,
            QStringLiteral("the chosen language") },
        { QStringLiteral("launch-at-login.json"), Fate::kept, std::nullopt, false,
            QStringLiteral("the start-at-login choice") },
        { QStringLiteral("run-as-admin.json"), Fate::kept, std::nullopt, false,
            QStringLiteral("the run-as-administrator choice") },
        { QStringLiteral("telemetry-preference.json"), Fate::kept, std::nullopt, false,
            QStringLiteral("the telemetry switch") },
        { QStringLiteral("performance-sharing.json"), Fate::kept, std::nullopt, false,
            QStringLiteral("the performance-sharing switch") },
        { QStringLiteral("game-port-sharing.json"), Fate::kept, std::nullopt, false,
            QStringLiteral("the game-port sharing switch") },
        { QStringLiteral("system-event-log-consent.json"), Fate::kept, std::nullopt, false,
            QStringLiteral("the consent to read the system event log") },
        { QStringLiteral("network-stack-status-consent.json"), Fate::kept, std::nullopt, false,
            QStringLiteral("the consent to read the network stack's status") },
        { QStringLiteral("game-endpoint-consent.json"), Fate::kept, std::nullopt, false,
            QStringLiteral("the consent to read which servers a game talks to") },
        { QStringLiteral("speed_test_hero_experiment.json"), Fate::kept, std::nullopt, false,
            QStringLiteral("which presentation of the test leads: the assignment and the user's choice") },
        { QStringLiteral("lagwarden/adaptive-traffic.json"), Fate::kept, std::nullopt, false,
            QStringLiteral("the adaptive traffic preferences (only read here)") },
        { QStringLiteral("lagwarden/boost.json"), Fate::kept, std::nullopt, false,
            QStringLiteral("the boost settings (never written on this platform)") },
        { QStringLiteral("lagwarden/upload-limit.json"), Fate::kept, std::nullopt, false,
            QStringLiteral("the upload limiter's settings (never written on this platform)") },
        // The installation's identity and the program's upkeep.
        { QStringLiteral("lagwarden/desktop-billing.json"), Fate::kept, std::nullopt, false,
            QStringLiteral("the installation identity, where the secure store cannot hold it") },
        { QStringLiteral("weekly-report-delivery.txt"), Fate::kept, std::nullopt, false,
            QStringLiteral("when the weekly report was last delivered: its schedule, no measurement") },
        { QStringLiteral("session-liveness.json"), Fate::kept, std::nullopt, false,
            QStringLiteral("the crash watchdog's marker of the running program") },
    };
    return files;
}

std::optional<LocalDataFile> localDataFileOf(const QString &relativePath, LocalFileCopy *copy)
{
    if (copy)
        *copy = LocalFileCopy::none;
    if (std::optional<LocalDataFile> own = entryNamed(relativePath))
        return own;
    if (const qsizetype mark = relativePath.lastIndexOf(temporaryMark); mark > 0) {
        const QString file = relativePath.left(mark);
        const QString folder = file.left(file.lastIndexOf(QLatin1Char('/')) + 1);
        if (isTemporaryFileOf(file.mid(folder.size()), relativePath.mid(folder.size()))) {
            std::optional<LocalDataFile> original = entryNamed(file);
            if (original && copy)
                *copy = LocalFileCopy::temporary;
            return original;
        }
    }
    const qsizetype mark = relativePath.lastIndexOf(keptAsideMark);
    if (mark > 0) {
        std::optional<LocalDataFile> original = entryNamed(relativePath.left(mark));
        if (original && copy)
            *copy = LocalFileCopy::keptAside;
        return original;
    }
    return std::nullopt;
}

QList<LocalRecordKind> sweepLocalRecords(const AppDirectories &directories)
{
    QList<LocalRecordKind> stayed;
    const QString support = directories.applicationSupport();
    const QDir root(support);
    QStringList names = root.entryList(QDir::Files | QDir::Hidden | QDir::System);
    const QDir folder(directories.lagwardenFolder());
    for (const QString &inFolder : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        names.append(QStringLiteral("lagwarden/") + inFolder);
    for (const QString &relative : names) {
        LocalFileCopy copy = LocalFileCopy::none;
        const std::optional<LocalDataFile> file = localDataFileOf(relative, &copy);
        if (!file || !file->records)
            continue;
        // A store's own file went through the store; a temporary file of an emptied one is a save under way.
        const bool goes = file->fate == Fate::deleted ? (copy != LocalFileCopy::none || file->sweptWhole)
                                                      : copy == LocalFileCopy::keptAside;
        if (!goes)
            continue;
        try {
            removeFileIfPresent(root.filePath(relative));
        } catch (const StoreError &) {
            if (!stayed.contains(*file->records))
                stayed.append(*file->records);
        }
    }
    return stayed;
}

} // namespace lagwarden
