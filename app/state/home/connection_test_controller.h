#pragma once

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include "core/async.h"
#include "models/home/connection_test_progress.h"
#include "models/home/connection_test_result.h"
#include "models/home/connection_verdict.h"
#include "models/home/quick_stats.h"
#include "models/home/speed_test_hero_experiment.h"
#include "models/investigate/ecn_path_result.h"
#include "models/investigate/network_health_score.h"
#include "models/investigate/path_run.h"
#include "models/this_pc/raroz_uzad_scan.h"
#include "models/watch/incident.h"
#include "models/watch/network_change_notice.h"
#include "models/watch/report_brand.h"
#include "models/watch/weekly_report.h"
#include "services/watch/report_export_service.h"
#include "state/home/connection_test_services.h"
#include "state/measurement_coordinator.h"

namespace lagwarden {

class AdaptiveTrafficController;
class MonitoringController;
class PathToolsController;

// The user's choices a test and its results follow, as the state file holds them.
struct ConnectionTestPreferences {
    // The length of the download and upload phases, their streams and whether the streams ramp up.
    int speedTestDurationSeconds = 10;
    int speedTestMaxConnections = 16;
    bool speedTestAdaptive = true;
    bool notifyTestComplete = false;
    bool notifyNetworkChanges = true;
    // Without an account, results go anonymously to the public averages while this is on.
    bool contributeAnonymousResults = true;
    // The time of the last check-up, which the verdict names; none before the first.
    std::optional<Instant> lastFullCheckAt;
    // The state file's reportBrandLogoUrl and reportBrandName.
    std::optional<QString> reportBrandLogoUrl;
    std::optional<QString> reportBrandName;
};

// The connection test and its results: runs the user's test, keeps its progress, the history and what is
// derived from it (the newest result, the quick figures, the health score, the network changes, the
// verdict and trends), the city averages, the speed-test hero experiment, and exports the evidence and
// weekly reports. Made by the entry point beside the application controller, with its slice (the state
// file among it) and the line the loaded measurements take turns on; connectAppControllers hands it the
// adaptive-traffic comparison its results join and what its reports read of the path tools and the
// monitor, and hears its signals (the last error, the marks of its load on the path monitor's run, a kept
// result). The background monitor and the fixes append their results here. The speed-test,
// Home, reports and lookout screens read it. Runs on the event loop; no operation throws into the screens.
class ConnectionTestController : public QObject {
    Q_OBJECT
public:
    ConnectionTestController(
        ConnectionTestServices services, MeasurementCoordinator &measurements, QObject *parent = nullptr);
    ~ConnectionTestController() override;

    // The comparison a result joins under its measurement method (read before the first measurement of a
    // test, saved before the test completes). Set once by connectAppControllers; it may go first.
    void useAdaptiveTraffic(AdaptiveTrafficController &adaptiveTraffic);
    // What the reports read: the last ECN path checks, attached to every evidence report, and the recorded
    // and live incidents, which the weekly report counts. Set once by connectAppControllers; each may go
    // first, and then gives nothing.
    void readFrom(const PathToolsController &pathTools, const MonitoringController &monitoring);

    // A user's connection test runs (from the start of runConnectionTest to its end).
    bool isTesting() const { return _isTesting; }
    // The failure text of the last test; cleared when a test starts.
    const std::optional<QString> &testError() const { return _testError; }
    // The phase the last test was in when it failed: locating when it failed before its first phase,
    // complete when it failed after its last one; none unless testError is set. The phases before it
    // finished.
    const std::optional<ConnectionTestPhase> &failedPhase() const { return _failedPhase; }
    // The last test measured, but its result could not be written to the history (it is kept in memory).
    bool resultNotSaved() const { return _resultNotSaved; }
    // The history file of this start could not be read in full and was kept aside; true until the screens
    // have said so once (acknowledgeHistoryKeptAside).
    bool historyKeptAside() const { return _historyKeptAside; }
    void acknowledgeHistoryKeptAside() { _historyKeptAside = false; }
    // The idle event when a test starts, then every progress event of the user's test; the last one stays.
    const ConnectionTestProgress &testProgress() const { return _testProgress; }
    // Oldest first, as the history store last gave it back (the newest 100). Replaced, never changed.
    const QList<ConnectionTestResult> &history() const { return _history; }
    const std::optional<ConnectionTestResult> &lastResult() const { return _lastResult; }
    const std::optional<Instant> &lastTestAt() const { return _lastTestAt; }
    // Of the newest result; all zero before the first.
    const QuickStats &quickStats() const { return _quickStats; }
    // None while the quick figures hold neither a download rate nor a latency.
    const std::optional<NetworkHealthScore> &healthScore() const { return _healthScore; }
    const QList<NetworkChangeNotice> &networkChanges() const { return _networkChanges; }
    // The local averages of the newest result's city, once loadCityStats has fetched them.
    const std::optional<CityStatsSnapshot> &cityStats() const { return _cityStats; }
    bool isLoadingCityStats() const { return _isLoadingCityStats; }
    const SpeedTestHeroExperiment &speedTestHeroExperiment() const { return _speedTestHeroExperiment; }

    // The test the user asks for (speed-test screen, menu-bar quick test, start-up test), and everything
    // that follows its result. Returns at once while a test runs. Never throws: a failure becomes
    // testError and the last error.
    QCoro::Task<void> runConnectionTest();
    // The upload of results; null when the entry point gave none (no service address or app key).
    ResultUploadService *resultSync() const { return _services.resultSync; }
    // Where the next result goes, by the rule every upload follows: to the linked account's cloud history,
    // anonymously to the public averages while the user shares them, or nowhere (sharing off, or no
    // service in this build). The screens say this, never more.
    enum class ResultDestination { thisDeviceOnly, noService, anonymousAverages, account };
    ResultDestination resultDestination() const;
    // Sends the last failed upload to the account again; nothing while no account is linked.
    QCoro::Task<void> retryResultSync();
    ConnectionVerdict verdict() const;
    // No points and direction unknown for a metric without a trend.
    MetricTrend trendFor(TrendMetric metric) const;
    // A check-up has ended: the verdict, which names its time, is derived again.
    void rederiveVerdict() { _derivedFrom.reset(); }
    // Fetches the averages of the newest result's city unless they are held or being fetched.
    QCoro::Task<void> loadCityStats();
    // The arm the user picked, else the assigned one.
    SpeedTestHeroArm speedTestHeroArm() const { return _speedTestHeroExperiment.armInEffect(); }
    QCoro::Task<void> setSpeedTestHeroArm(SpeedTestHeroArm arm);

    // Start-up, after the state file: reads the history, migrating the legacy samples once.
    QCoro::Task<void> loadConnectionHistory();
    // Start-up: the experiment applies itself whenever it is read.
    QCoro::Task<void> loadSpeedTestHeroExperiment();
    // Appends results to the history and saves it, then derives what follows from the history, the
    // health score among it, and notifies: the screens that show the test show the newest result, also
    // when it was not saved. Runs behind every other change of the history file asked for before it.
    // Throws StoreError when the history cannot be saved.
    QCoro::Task<void> appendConnectionResults(QList<ConnectionTestResult> results);
    void recomputeHealthScore();
    // "Delete all app data": in the history's turn, so that no append lands between the history's clear
    // and what follows it, the history file is cleared and everything derived from it forgotten (also when
    // the file stays), then `rest` runs with the reason the file could not be cleared, if any. Does not
    // notify.
    QCoro::Task<void> clearConnectionHistory(std::function<QCoro::Task<void>(std::optional<QString>)> rest);

    // Evidence and weekly reports
    bool isExportingEvidenceReport() const { return _isExportingEvidenceReport; }
    bool isExportingWeeklyReport() const { return _isExportingWeeklyReport; }
    // The Markdown file of the last weekly export in this run.
    const std::optional<QString> &lastWeeklyReportPath() const { return _lastWeeklyReportPath; }
    // From the state file's reportBrandName and reportBrandLogoUrl; none when they do not make a brand.
    std::optional<ReportBrand> reportBrand() const;
    // The history holds at least one result.
    bool canExportEvidenceReport() const { return !_history.isEmpty(); }
    // Writes the evidence report of the history (from `since` on) as Markdown, CSV and HTML into the
    // downloads folder, else documents, and gives that folder. Never throws: without a report or on a
    // failure it gives none and sets the last error.
    QCoro::Task<std::optional<QString>> exportEvidenceReport(std::optional<Instant> since = std::nullopt);
    // The files of the last evidence report exported in this run.
    const std::optional<ExportedReport> &lastEvidenceReport() const { return _lastEvidenceReport; }
    bool isExportingFullCheckReport() const { return _isExportingFullCheckReport; }
    // Writes one full check, its findings, checks, the test it used and its diagnostics, as a Markdown file
    // of its own into the report folder (never over another export) and gives the file's path. Never
    // throws: while one export of it runs, or on a failure, it gives none; a failure sets the last error.
    QCoro::Task<std::optional<QString>> exportFullCheckReport(RarozUzadScanResult scan);
    // Where the reports go: downloads, or documents where the platform has none.
    QString reportExportFolder() const { return _services.directories.downloads(); }
    // The last seven days of the history; none without a result in them.
    std::optional<WeeklyReport> weeklyReport() const;
    // Writes the weekly report as Markdown and HTML and gives the Markdown file. Never throws.
    QCoro::Task<std::optional<QString>> exportWeeklyReport();
    // Delivers the weekly report when it is due (at most once in seven days) and starts the week's AI
    // reading. On the first run of all it delivers nothing and records the run, from which the first week
    // counts. One delivery at a time: a call while one runs does nothing. Throws StoreError when the
    // delivery cannot be recorded.
    QCoro::Task<void> maybeDeliverWeeklyReport();
    // From the start-up's own delivery on: a running program delivers a due report too, looking every
    // weeklyReportCheckInterval and after each change of the history, not only at a start or an account
    // change.
    void startWeeklyReportChecks();

Q_SIGNALS:
    void changed();
    // A test of the user's finished with a result (kept in the history or not).
    void testSucceeded(const lagwarden::ConnectionTestResult &result);
    // The screens' last error is set (none clears it); this controller's own change tells the screens.
    void lastErrorSet(std::optional<QString> text);
    // The running path monitor's run is marked with the test's load (its start, then its end).
    void pathAnnotated(const PathAnnotation &annotation);
    // A result was kept: the network-stack status of its time is read.
    void resultKept(Instant resultTime);

private:
    // The end of an export: its failure, if any, becomes the last error, its flag goes down, and it notifies.
    void _endExport(bool &exporting, const std::optional<QString> &failure);
    // The user's test configuration from the preferences.
    ConnectionTestConfig _connectionTestConfig(const ConnectionTestPreferences &preferences) const;
    // The result's own method, else "load:<seconds>:<connections>:<adaptive>" of the preferences.
    static QString _measurementMethodOf(
        const ConnectionTestResult &result, const ConnectionTestPreferences &preferences);
    // A linked account gets every result with the installation's identity; without one a result goes
    // anonymously to the public averages while the user shares them, and otherwise not at all.
    QCoro::Task<void> _syncResult(ConnectionTestResult result);
    // After each test: where latency under load rises, or none when the localization failed.
    QCoro::Task<std::optional<LatencyLocalizationResult>> _runLatencyLocalization();
    static ConnectionTestResult _resultFromLegacySample(const QuickStatsSample &sample);
    // Replaces the history and moves on its revision, which the derived verdict and trends follow.
    void _setHistory(QList<ConnectionTestResult> history);
    // The newest result and its figures, from the history.
    void _takeNewestResult();
    // The same with the health score, and the listeners told.
    void _showNewestResult();
    void _refreshDerived() const;
    // Runs `work` once every change of the history file asked for before has ended.
    QCoro::Task<void> _inHistoryTurn(std::function<QCoro::Task<void>()> work);
    QCoro::Task<void> _appendInTurn(QList<ConnectionTestResult> results);
    QCoro::Task<void> _loadHistoryInTurn();
    QCoro::Task<void> _clearInTurn(std::function<QCoro::Task<void>(std::optional<QString>)> rest);
    // Reads the stored history into memory unless it was read in this run: a change of the history
    // builds on what the file holds, never on an empty list in its place.
    QCoro::Task<void> _ensureHistoryLoaded();
    // Asks the trend-analysis service about the last seven days; needs at least 5 results, ignores failures.
    QCoro::Task<void> _fetchWeeklyReportAiReading();
    // maybeDeliverWeeklyReport's work, inside its one-at-a-time guard.
    QCoro::Task<void> _deliverWeeklyReport();

    // The user's choices, as the state file holds them now (the defaults without one).
    ConnectionTestPreferences _preferences() const;
    bool _accountLinked() const { return _services.isAccountLinked && _services.isAccountLinked(); }
    // Shows a desktop notification; keeps the service while the host answers. Throws what the host throws.
    static QCoro::Task<void> _notify(
        std::shared_ptr<LocalNotificationService> notifications, QString title, QString body);

    ConnectionTestServices _services;
    // Owned by the application controller, which may go first.
    QPointer<MeasurementCoordinator> _measurements;
    QPointer<AdaptiveTrafficController> _adaptiveTraffic;
    QPointer<const PathToolsController> _pathTools;
    QPointer<const MonitoringController> _monitoring;

    bool _isTesting = false;
    std::optional<QString> _testError;
    std::optional<ConnectionTestPhase> _failedPhase;
    // The phase of the running test's latest event other than a failure.
    std::optional<ConnectionTestPhase> _runningPhase;
    bool _resultNotSaved = false;
    bool _historyKeptAside = false;
    ConnectionTestProgress _testProgress;
    QList<ConnectionTestResult> _history;
    quint64 _historyRevision = 0;
    bool _historyLoaded = false;
    // The end of the last work queued on the history file; none before the first.
    std::optional<Completion<void>> _historyWork;
    std::optional<ConnectionTestResult> _lastResult;
    std::optional<Instant> _lastTestAt;
    QuickStats _quickStats;
    std::optional<NetworkHealthScore> _healthScore;
    QList<NetworkChangeNotice> _networkChanges;
    // The verdict and trends, and the history revision they were derived from.
    mutable std::optional<quint64> _derivedFrom;
    mutable std::optional<ConnectionVerdict> _verdict;
    mutable std::map<TrendMetric, MetricTrend> _trends;
    std::optional<CityStatsSnapshot> _cityStats;
    bool _isLoadingCityStats = false;
    std::optional<QString> _cityStatsCity;
    SpeedTestHeroExperiment _speedTestHeroExperiment;

    const ReportExportService _reportExportService {};
    bool _isExportingEvidenceReport = false;
    bool _isExportingFullCheckReport = false;
    bool _isExportingWeeklyReport = false;
    bool _isDeliveringWeeklyReport = false;
    QTimer *_weeklyReportChecks = nullptr; // made by startWeeklyReportChecks
    std::optional<QString> _lastWeeklyReportPath;
    std::optional<ExportedReport> _lastEvidenceReport;
};

} // namespace lagwarden
