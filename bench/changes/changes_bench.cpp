#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include <QCoreApplication>
#include <QTemporaryDir>

#include "../support/bench_kit.h"
#include "core/atomic_file.h"
#include "core/clock.h"
#include "services/app_data/file_json_record_store.h"
#include "state/app_controller.h"
#include "state/fix/changes_controller.h"

namespace {

using namespace lagwarden;
using bench::spinUntil;
using bench::stillClock;

// `count` macOS fix entries in force, as a long-used installation would hold them.
ChangeLedger ledgerOf(int count)
{
    std::vector<ChangeEntry> entries;
    for (int i = 0; i < count; ++i) {
        ChangeEntry entry;
        entry.key = QStringLiteral("mac-fix:dns:Home:Service%20") + QString::number(i);
        entry.kind = ChangeKind::persistent;
        entry.sources = { ChangeSource::optimizer, ChangeSource::aiDoctor };
        entry.before = QStringLiteral("MISSING");
        entry.applied = QStringLiteral("1.1.1.1 1.0.0.1");
        entry.latency = ChangeLatency { 41.5, 23.0 };
        entry.firstAt = IsoTime { stillClock().now().addSeconds(-86'400 + i) };
        entry.lastAt = IsoTime { stillClock().now().addSeconds(-3'600 + i) };
        entries.push_back(std::move(entry));
    }
    return ChangeLedger(std::move(entries));
}

struct Started {
    QTemporaryDir folder;
    // The program's controllers, its children, deleted in the order made.
    QObject owner;
    AppController *controller = nullptr;
};
// Kept for the run and ended before the application object.
std::map<int, std::unique_ptr<Started>> startedControllers;

// A started controller over a folder whose "changes.json" holds `count` entries; one per size.
AppController &startedController(int count)
{
    auto &slot = startedControllers[count];
    if (slot)
        return *slot->controller;
    slot = std::make_unique<Started>();
    const AppDirectories directories = AppDirectories::under(slot->folder.path());
    writeFileAtomically(
        directories.lagwardenFile(QStringLiteral("changes.json")), json::dump(ledgerOf(count).toJson()));
    slot->controller = bench::composeProgramUnder(directories, slot->owner).app;
    AppController *controller = slot->controller;
    spinUntil([controller] { return !controller->isLoading() && controller->changes().reconciled(); });
    if (controller->changes().ledger().entries().size() != std::size_t(count))
        qFatal("the ledger did not load");
    return *controller;
}

// One notification of the controller with nothing to report: the last error cleared again, and changed()
// to whatever the composition connected.
void safeNotify(benchmark::State &state)
{
    AppController &controller = startedController(int(state.range(0)));
    for (auto _ : state)
        controller.showLastError(std::nullopt);
    state.counters["entries"] = double(state.range(0));
}

// The changes controller's own step of applying a ledger.
class ApplyingController : public ChangesController {
public:
    using ChangesController::ChangesController;
    void apply(ChangeLedger ledger) { _set(std::move(ledger)); }
};

// A ledger equal to the current one but a different value (a reconcile that found every reading as
// applied builds one): `_set` compares the two entry by entry and stops without a save.
void setEqualLedger(benchmark::State &state)
{
    QTemporaryDir folder;
    ApplyingController changes(std::make_unique<FileJsonRecordStore>(
                                   AppDirectories::under(folder.path()), QStringLiteral("changes.json"), stillClock()),
        stillClock());
    const ChangeLedger ledger = ledgerOf(int(state.range(0)));
    changes.apply(ledger);
    spinUntil([&] { return true; });
    const ChangeLedger equal(ledger.entries());
    for (auto _ : state)
        changes.apply(equal);
    if (!changes.ledger().sameAs(ledger))
        qFatal("an equal ledger replaced the current one");
    state.counters["entries"] = double(state.range(0));
}

// The same comparison done as the encodings alone: each entry of both ledgers turned into its JSON object.
void encodeAndCompare(benchmark::State &state)
{
    const ChangeLedger ledger = ledgerOf(int(state.range(0)));
    const ChangeLedger equal(ledger.entries());
    for (auto _ : state) {
        bool same = true;
        for (std::size_t i = 0; same && i < ledger.entries().size(); ++i)
            same = ledger.entries()[i].toJson() == equal.entries()[i].toJson();
        benchmark::DoNotOptimize(same);
    }
    state.counters["entries"] = double(state.range(0));
}

} // namespace

BENCHMARK(safeNotify)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(setEqualLedger)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(encodeAndCompare)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    startedControllers.clear();
    return 0;
}
