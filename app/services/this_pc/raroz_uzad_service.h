#pragma once

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "l10n/app_strings.h"
#include "models/home/connection_test_result.h"
#include "models/investigate/network_diagnostics.h"
#include "models/this_pc/raroz_uzad_scan.h"

namespace lagwarden {

class Clock;

// Runs a connection test for the check-up; only asked for when the caller wants a fresh test.
using RarozUzadTestRun = std::function<QCoro::Task<ConnectionTestResult>()>;
// Runs the network diagnostics (NetworkDiagnosticsService::runAll in the program).
using RarozUzadDiagnosticsRun = std::function<QCoro::Task<NetworkDiagnostics>()>;

// The check-up: the newest test result when it is recent enough, a fresh run of the network diagnostics,
// and the checks, findings, confidence and recommendation made of both. It keeps no state; the texts come
// from the catalog of the moment the scan starts and are stored resolved.
class RarozUzadService {
public:
    // How old a test result may be and still be used: 30 minutes, inclusive.
    static constexpr qint64 reuseLimitSeconds = 30 * 60;

    RarozUzadService(AppCatalog catalog, const Clock &clock);

    // Never fails: a failing test or diagnostics run becomes a check status. `recentConnection` is used
    // when it lies between 0 and 30 minutes in the past; otherwise a test runs only when
    // `runConnectionTest` is set. The test runs before the diagnostics.
    QCoro::Task<RarozUzadScanResult> run(RarozUzadTestRun runTest, RarozUzadDiagnosticsRun runDiagnostics,
        std::optional<ConnectionTestResult> recentConnection = std::nullopt, bool runConnectionTest = true) const;

    // What a scan that started at `timestamp` makes of what it gathered. `reused` says the connection data
    // is the given recent result; a failure text stands for the run that failed.
    static RarozUzadScanResult assemble(const AppLocalizations &strings, Instant timestamp,
        std::optional<ConnectionTestResult> connection, bool reused, std::optional<QString> testFailure,
        std::optional<NetworkDiagnostics> diagnostics, std::optional<QString> diagnosticsFailure);

private:
    static QCoro::Task<RarozUzadScanResult> _run(AppLocalizations strings, const Clock *clock, RarozUzadTestRun runTest,
        RarozUzadDiagnosticsRun runDiagnostics, std::optional<ConnectionTestResult> recentConnection,
        bool runConnectionTest);

    AppCatalog _catalog;
    const Clock &_clock;
};

// What the controller runs: the check-up over the connection test and the network diagnostics, reusing
// the result it is given and never starting a test of its own. Made once with the controller's services.
class RarozUzadFacade {
public:
    RarozUzadFacade(RarozUzadTestRun runTest, RarozUzadDiagnosticsRun runDiagnostics, RarozUzadService service);

    QCoro::Task<RarozUzadScanResult> scan(std::optional<ConnectionTestResult> recentConnection) const;

private:
    RarozUzadTestRun _runTest;
    RarozUzadDiagnosticsRun _runDiagnostics;
    RarozUzadService _service;
};

} // namespace lagwarden
