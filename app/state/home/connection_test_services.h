#pragma once

#include <functional>
#include <memory>

#include "core/app_directories.h"
#include "core/clock.h"
#include "l10n/app_strings.h"
#include "models/home/connection_test_config.h"
#include "services/home/city_stats_service.h"
#include "services/home/connection_history_store.h"
#include "services/home/connection_test_service.h"
#include "services/home/speed_test_hero_store.h"
#include "services/investigate/latency_localization_service.h"
#include "services/watch/trend_analysis_api_client.h"
#include "services/watch/weekly_report_service.h"

namespace lagwarden {

class AppStateFile;
class AppTelemetryService;
class LocalNotificationService;
class ResultUploadService;

// The connection test's and its results' slice of the composed services.
struct ConnectionTestServices {
    ConnectionTestServices(AppDirectories directories, const Clock &clock, AppCatalog catalog);

    // The reports go to the downloads folder; "now" is read from the clock; notifications are in the
    // user's language.
    AppDirectories directories;
    const Clock *clock;
    AppCatalog catalog;
    // The user's tests: the speed-test screen, the menu-bar quick test and the start-up test.
    std::unique_ptr<ConnectionTestService> connectionTest;
    // The newest 100 results, which every test and background check joins.
    std::unique_ptr<ConnectionHistoryStore> historyStore;
    // Where latency under load rises, after each of the user's tests; none: the tests carry no localization.
    std::unique_ptr<LatencyLocalizationService> latencyLocalization;
    std::unique_ptr<CityStatsService> cityStats;
    std::unique_ptr<SpeedTestHeroStore> speedTestHeroStore;
    // The weekly report's delivery record and export, and the week's reading of the trend service.
    std::unique_ptr<WeeklyReportService> weeklyReport;
    // How often a running program looks whether the weekly report is due; tests shorten it.
    std::chrono::milliseconds weeklyReportCheckInterval = std::chrono::hours(1);
    std::unique_ptr<TrendAnalysisApiClient> trendAnalysis;
    // Set by the composer after the services; none: the tests are not reported, and results stay local.
    AppTelemetryService *telemetry = nullptr;
    ResultUploadService *resultSync = nullptr;
    // Applied to every test configuration, just before the run; tests shorten the phases with it. None in
    // the program.
    std::function<ConnectionTestConfig(ConnectionTestConfig)> adjustTestConfig;
    // "app-state.json": the user's choices a test follows, the legacy quick-stats samples the history
    // migrates once, and the check-up's time the verdict names. None: the defaults, nothing shared.
    std::shared_ptr<AppStateFile> stateFile;
    // The desktop notifications of a test, a network change and the weekly report; none where no host
    // shows them.
    std::shared_ptr<LocalNotificationService> localNotifications;
    // Whether an account is linked (AccountServices::linkedReader), set by the composer; none: never.
    std::function<bool()> isAccountLinked;
};

} // namespace lagwarden
