// Runs on the offscreen platform; no display needed:
//   build/release/bench/storage_view/storage_view_bench   (after cmake --preset release && cmake --build --preset
//   release)
#include <memory>

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "../support/bench_kit.h"
#include "core/atomic_file.h"
#include "core/clock.h"
#include "state/app_controller.h"
#include "state/app_controllers.h"
#include "state/this_pc/device_care_controller.h"
#include "ui/desktop/this_pc/storage_diagnostics_panel.h"
#include "ui/desktop/this_pc/storage_surface.h"
#include "ui/runtime/screen_binding.h"

namespace lagwarden {
namespace {

using bench::spinUntil;
using bench::stillClock;

// 50 findings of every safety and 40 diagnostics (the 27 assessed kinds and 13 others), each with 6 items.
StorageInsight largeInsight()
{
    static const char *kinds[] = { "googleUpdater", "browserData", "officeDocuments", "outlookProfiles", "docker",
        "deviceBackups", "adobeMediaCache", "androidDevices", "ollamaModels", "huggingFace", "parallels", "messages",
        "mail", "temporary", "swap", "metadata", "editorStable", "editorState", "claudeVM", "updateStaging",
        "updateSnapshots", "installers", "otherAssets", "appSupport", "simulators", "unavailableSimulators",
        "oldSimulators" };
    StorageInsight insight;
    insight.scannedAt = StorageTimestamp::local(stillClock().now());
    insight.drives = { { QStringLiteral("/"), QStringLiteral("Macintosh HD"), 500LL << 30, 42LL << 30, true } };
    const ReclaimSafety safeties[] = { ReclaimSafety::safeToDelete, ReclaimSafety::reviewFirst,
        ReclaimSafety::relocatable, ReclaimSafety::systemManaged };
    for (int i = 0; i < 50; ++i) {
        StorageFinding finding;
        finding.category = i % 5 == 0 ? StorageCategory::developerTools : StorageCategory::caches;
        finding.title = QStringLiteral("Folder %1").arg(i);
        finding.path = QStringLiteral("/Users/alex/Library/Caches/com.example.app%1").arg(i);
        finding.bytes = (50 - i) * (64LL << 20);
        finding.safety = safeties[i % 4];
        finding.explanation = QStringLiteral("What folder %1 holds and why it may go.").arg(i);
        insight.findings.append(finding);
    }
    for (int i = 0; i < 40; ++i) {
        StorageDiagnostic diagnostic;
        diagnostic.id
            = i < 27 ? QStringLiteral("mac.") + QString::fromLatin1(kinds[i]) : QStringLiteral("mac.other%1").arg(i);
        diagnostic.title = QStringLiteral("Diagnostic %1").arg(i);
        diagnostic.explanation
            = QStringLiteral("Where diagnostic %1 keeps its data, and what removing it does.").arg(i);
        diagnostic.bytes = (i + 1) * (128LL << 20);
        diagnostic.isPartial = i % 3 == 0;
        for (int item = 0; item < 6; ++item)
            diagnostic.items.append({ QStringLiteral("item %1").arg(item),
                QStringLiteral("/Users/alex/Library/Diagnostic%1/item%2").arg(i).arg(item), (item + 1) * (8LL << 20) });
        diagnostic.action = StorageDiagnosticAction(i % 12);
        insight.diagnostics.append(diagnostic);
    }
    return insight;
}

struct Shown {
    QTemporaryDir folder;
    // The program's controllers, its children, deleted in the order made.
    QObject owner;
    AppControllers controllers;
    std::unique_ptr<StorageSurface> view;
};

// A started controller whose state file holds the large insight, and its storage view laid out at 1440 px.
std::unique_ptr<Shown> showLargeInsight()
{
    auto shown = std::make_unique<Shown>();
    const AppDirectories directories = AppDirectories::under(shown->folder.path());
    Json state;
    state["lastStorageInsight"] = largeInsight().toJson();
    writeFileAtomically(directories.lagwardenFile(QStringLiteral("app-state.json")), json::dump(state));
    shown->controllers = bench::composeProgramUnder(directories, shown->owner);
    AppController *controller = shown->controllers.app;
    DeviceCareController *deviceCare = shown->controllers.deviceCare;
    spinUntil([controller] { return !controller->isLoading(); });
    const std::optional<StorageInsight> &insight = deviceCare->lastStorageInsight();
    if (!insight || insight->diagnostics.size() != 40)
        qFatal("the insight did not load");
    shown->view = std::make_unique<StorageSurface>(nullptr, deviceCare, nullptr, controller->clock(),
        StorageSurface::Options {
            [](DesktopSection) {}, controller->hostPlatform(), AppDataRecords::of(shown->controllers) });
    shown->view->resize(1440, 1400);
    shown->view->show();
    QCoreApplication::sendPostedEvents();
    return shown;
}

// One refresh as a controller notification brings it: fresh props for every part, the rows kept by key,
// and the layout that follows.
void refreshInPlace(benchmark::State &state)
{
    const std::unique_ptr<Shown> shown = showLargeInsight();
    auto *panel = shown->view->findChild<StorageDiagnosticsPanel *>();
    if (state.range(0) == 1)
        for (const StorageDiagnostic &diagnostic : shown->controllers.deviceCare->lastStorageInsight()->diagnostics)
            panel->setExpanded(diagnostic.id, true);
    QCoreApplication::sendPostedEvents();
    auto *binding = shown->view->findChild<ScreenBinding *>();
    for (auto _ : state) {
        binding->refreshNow();
        QCoreApplication::sendPostedEvents();
    }
    state.counters["findings"] = 50;
    state.counters["diagnostics"] = 40;
}

} // namespace
} // namespace lagwarden

BENCHMARK(lagwarden::refreshInPlace)->ArgName("expanded")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
