#pragma once

#include <optional>

#include <QList>
#include <QObject>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "models/watch/incident.h"
#include "services/app_data/json_file_store.h"

namespace lagwarden {

class Clock;

// Turns the background monitor's check results and alerts into incidents: one opens with the first
// degraded alert, collects every kind raised while it lasts and closes when all of them have recovered.
// Keeps the newest 50.
class IncidentRecorder : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype kResultsBefore = 5;
    static constexpr qsizetype kResultsDuring = 200;
    static constexpr qsizetype kMaxIncidents = 50;
    static constexpr qint64 kReopenSeconds = 900;

    explicit IncidentRecorder(const Clock &clock, QObject *parent = nullptr);

    // Every successful check result, in the order of the checks.
    void recordSample(const ConnectionTestResult &result);
    void handleAlert(const MonitorAlert &alert, const std::optional<ConnectionBaseline> &baseline);
    // The stored incidents at start-up. One stored open was open when the program ended: it is closed at
    // the last moment the program saw it open (its newest result, or `lastSeenRunning`, the previous run's
    // last sign of life, when that is later and after its start) and marked endedWithProgram. Whether one
    // was closed so, and the list wants saving.
    bool restoreIncidents(QList<Incident> incidents, std::optional<Instant> lastSeenRunning = std::nullopt);
    // Forgets every incident, the open one, the kinds raised and the results kept for the next one;
    // publishes nothing.
    void clear();

    // Oldest first.
    const QList<Incident> &incidents() const { return _incidents; }
    std::optional<Incident> activeIncident() const;

signals:
    void incidentOpened(const lagwarden::Incident &incident);
    void incidentClosed(const lagwarden::Incident &incident);

private:
    void _openOrExtend(const MonitorAlert &alert, const std::optional<ConnectionBaseline> &baseline);
    void _close();
    void _trim();

    const Clock &_clock;
    QList<Incident> _incidents;
    std::optional<qsizetype> _active; // index into _incidents
    QList<MonitorAlertKind> _activeKinds;
    QList<ConnectionTestResult> _recentResults;
    qint64 _lastNumber = 0;
};

// "incidents.json" in application support: the newest 50 incidents, oldest first.
class FileIncidentStore {
public:
    FileIncidentStore(AppDirectories directories, const Clock &clock);

    QString path() const { return _file.path(); }
    // Never fails: a missing or unreadable file gives none (an unreadable one is kept aside before the
    // next save), and unreadable entries are skipped.
    QCoro::Task<QList<Incident>> load();
    // Never fails; saves reach the file one at a time, each with the list it was given.
    QCoro::Task<void> save(QList<Incident> incidents);
    // Deletes the file behind the saves asked for before; whether it is gone. Never fails.
    QCoro::Task<bool> clear();

    // The file's list, oldest first; entries are read as of the time now.
    struct Codec {
        using Value = QList<Incident>;
        const Clock *clock;
        static Json encode(const QList<Incident> &incidents);
        std::optional<QList<Incident>> decode(const Json &content, bool &whole) const;
    };

private:
    JsonFileStore<Codec> _file;
};

} // namespace lagwarden
