#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "core/async.h"
#include "core/enum_names.h"
#include "core/instant.h"
#include "models/home/connection_test_result.h"
#include "services/app_data/json_file_store.h"

namespace lagwarden {

class Clock;
class WindowsTrafficPolicyService;

// The kinds of traffic an adaptive session tunes the connection for, stored by these names.
enum class UsageProfile { balanced, gaming, streaming, calls, downloads };
constexpr auto enumNames(UsageProfile)
{
    return std::to_array<EnumName<UsageProfile>>({
        { UsageProfile::balanced, "balanced" },
        { UsageProfile::gaming, "gaming" },
        { UsageProfile::streaming, "streaming" },
        { UsageProfile::calls, "calls" },
        { UsageProfile::downloads, "downloads" },
    });
}

// One recorded connection test and how it was measured.
struct UsageMeasurement {
    ConnectionTestResult result;
    QString method;

    // The method, "|" and the result's time as ISO-8601 text: a result recorded twice this way is one.
    QString key() const;
};

// A traffic rule of one application: its executable (validated, lower case), profile and switch.
struct ApplicationTrafficRule {
    QString executable;
    UsageProfile profile = UsageProfile::balanced;
    bool enabled = false;

    friend bool operator==(const ApplicationTrafficRule &, const ApplicationTrafficRule &) = default;
};

// The measurement record of adaptive application profiles. The sessions that apply traffic rules need the
// other platform; here no session ever starts, so what runs is the record: the saved state is loaded once
// before the first connection test, and every finished test and background check joins the baseline,
// which is kept in "adaptive-last-session.json" (the 12 newest distinct results). The preferences
// ("adaptive-traffic.json") and the recovery journal are only read. Made by the application controller's
// constructor and owned by it; change-notifying. Never fails towards its callers: problems become error().
class AdaptiveTrafficController : public QObject {
    Q_OBJECT
public:
    static inline const QString reportName = QStringLiteral("adaptive-last-session.json");
    static inline const QString preferencesName = QStringLiteral("adaptive-traffic.json");
    static constexpr int maxMeasurements = 12;
    static constexpr int maxRecordedKeys = 200;
    static constexpr int maxRules = 32;

    AdaptiveTrafficController(AppDirectories directories, const Clock &clock,
        std::unique_ptr<WindowsTrafficPolicyService> policies, QObject *parent = nullptr);
    ~AdaptiveTrafficController() override;

    // Preferences, as read from "adaptive-traffic.json" (the defaults until then).
    bool automatic() const { return _automatic; }
    bool markPriority() const { return _markPriority; }
    bool recognizeGames() const { return _recognizeGames; }
    bool limitBackgroundUploads() const { return _limitBackgroundUploads; }
    int uploadLimitMbps() const { return _uploadLimitMbps; }
    UsageProfile selected() const { return _selected; }
    const QList<ApplicationTrafficRule> &rules() const { return _rules; }

    // The session: never active here.
    bool isActive() const { return _active; }
    UsageProfile sessionProfile() const { return _sessionProfile; }
    const std::optional<IsoTime> &appliedAt() const { return _appliedAt; }
    const std::optional<QString> &gameName() const { return _gameName; }
    // A recovery journal with policies was found: nothing is recorded any more in this run.
    bool recoveryPending() const { return _recoveryPending; }

    // Oldest result first.
    const QList<UsageMeasurement> &baseline() const { return _baseline; }
    const QList<UsageMeasurement> &during() const { return _during; }
    // The last problem with the files, or a refusal the controller stored; shown by no screen here.
    const std::optional<QString> &error() const { return _error; }
    void setError(QString text);

    // The saved state, read once per run: every call shares the first. Never fails; notifies.
    QCoro::Task<void> load();
    bool loaded() const { return _loadDone; }
    // Adds a measurement within the caps and queues the report save; notifies when it was recorded. A
    // call before the load has finished is held until it has (and starts the load), so the saved record
    // is read before anything is written over it.
    void record(ConnectionTestResult result, QString method, bool countsAsBaseline, bool beginNewBaseline = false);
    // Completes when the load (once started) and the saves queued so far have ended. Never fails.
    QCoro::Task<void> flushPreferences();
    // Forgets the comparison (both lists, the results held back for the load and the keys of what was
    // recorded) and deletes its file behind the saves queued before; whether the file is gone. A load under
    // way ends first, so that it cannot bring the record back. The preferences stay. Notifies; never fails.
    QCoro::Task<bool> clearRecord();

Q_SIGNALS:
    void changed();

private:
    struct HeldRecord {
        ConnectionTestResult result;
        QString method;
        bool countsAsBaseline = false;
        bool beginNewBaseline = false;
    };

    static QCoro::Task<void> _runLoad(QPointer<AdaptiveTrafficController> self, Completion<void> done);
    void _loadReport();
    void _loadPreferences();
    QCoro::Task<void> _readJournal();
    void _record(HeldRecord held);
    void _rememberKey(const QString &key, Instant at);
    void _queueReportSave();
    static QCoro::Task<void> _writeReport(
        QPointer<AdaptiveTrafficController> self, QCoro::Task<void> write, Completion<void> done);
    QString _path(const QString &name) const;

    AppDirectories _directories;
    std::unique_ptr<WindowsTrafficPolicyService> _policies;

    bool _automatic = false;
    bool _markPriority = true;
    bool _recognizeGames = true;
    bool _limitBackgroundUploads = false;
    int _uploadLimitMbps = 5;
    UsageProfile _selected = UsageProfile::balanced;
    QList<ApplicationTrafficRule> _rules;
    // Only the other platform's settings panel changes the preferences in a run.
    bool _preferencesChanged = false;

    bool _active = false;
    bool _stopping = false;
    UsageProfile _sessionProfile = UsageProfile::balanced;
    std::optional<IsoTime> _appliedAt;
    std::optional<QString> _gameName;
    bool _recoveryPending = false;

    QList<UsageMeasurement> _baseline;
    QList<UsageMeasurement> _during;
    // The recorded keys in the order they were added, with their result times.
    QStringList _keyOrder;
    QHash<QString, Instant> _keys;

    std::optional<QString> _error;
    std::optional<Completion<void>> _load;
    bool _loadDone = false;
    std::vector<HeldRecord> _held;
    // The report's file. One that was there but not taken in (unreadable, malformed or of another version)
    // is kept aside before the first write over it, as is one this run has not read.
    JsonFile _reportFile;
    Completion<void> _lastPreferencesSave;
    Completion<void> _lastReportSave;
};

} // namespace lagwarden
