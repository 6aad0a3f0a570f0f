#pragma once

#include <memory>

#include <QList>
#include <QSize>
#include <QWidget>

#include "l10n/app_locale.h"
#include "l10n/localization_scope.h"
#include "models/home/connection_test_result.h"
#include "services/home/connection_history_store.h"
#include "state/app_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/recording_telemetry.h"
#include "support/screen_test_kit.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "ui/desktop/shell/desktop_shell.h"

namespace lagwarden::test {

// `count` results an hour apart up to the clock's now, with every figure and sample list a result has,
// the latencies under load rising above idle: what Home, Watch and the reports draw their charts from.
inline QList<ConnectionTestResult> resultsWithEveryFigure(Instant now, int count = 3)
{
    QList<ConnectionTestResult> results;
    for (int i = 0; i < count; ++i) {
        ConnectionTestResult result;
        result.platform = QStringLiteral("macos");
        result.timestamp = now.addSeconds(-3600 * (count - i));
        result.downloadMbps = 320.6 + i;
        result.uploadMbps = 41.2;
        result.idleLatencyMs = 12.0 + i;
        result.loadedLatencyDownMs = 52.6;
        result.loadedLatencyUpMs = 31.0;
        result.loadedLatencyCombinedMs = 61.0;
        result.idleSamplesMs = { 12, 13, 12, 11 };
        result.loadedDownSamplesMs = { 40, 55, 60, 52 };
        result.loadedUpSamplesMs = { 25, 31, 35, 30 };
        result.loadedCombinedSamplesMs = { 58, 62, 63, 61 };
        result.jitterMs = 3.0;
        results.append(result);
    }
    return results;
}

// The whole window in one language: a root holding the catalog and the shell below it, over a controller
// that has started with `results` of resultsWithEveryFigure as its history and finished loading.
struct ShellWindow {
    explicit ShellWindow(const AppLocale &locale, int results = 0)
    {
        if (results > 0) {
            ConnectionHistoryStore store(dirs.directories(), clock);
            test::waitFor(store.save(resultsWithEveryFigure(clock.now(), results)));
        }
        ControllerKit kit(dirs.directories(), clock);
        kit.telemetry = &telemetry;
        controller = composeControllers(kit.services(), features);
        (new LocalizationScope(&root))->setLocale(locale);
        shell = new DesktopShell(features.with(controller.get()), DesktopShell::ExitApp(), &root);
        loaded = spinUntil([&] { return !controller->isLoading(); });
    }

    void showAt(QSize size)
    {
        test::showAt(&root, size);
        shell->setGeometry(QRect(QPoint(0, 0), size));
        settle();
    }

    TempAppDirectories dirs;
    FakeClock clock;
    RecordingTelemetry telemetry;
    FeatureControllers features;
    std::unique_ptr<AppController> controller;
    QWidget root;
    DesktopShell *shell = nullptr;
    bool loaded = false; // the controller finished loading
};

} // namespace lagwarden::test
