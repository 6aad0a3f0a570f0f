#include "state/this_pc/device_care_controller.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "core/clock.h"
#include "services/platform/file_revealer.h"
#include "services/this_pc/storage_assessment_policy.h"
#include "services/this_pc/storage_explanation_service.h"
#include "state/app_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/identity_fakes.h"
#include "support/service_stand_in.h"
#include "support/storage_tree.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using test::FakeCommandResponse;

class RecordingRevealer final : public FileRevealer {
public:
    mutable QStringList revealed;
    bool failing = false;
    QCoro::Task<void> reveal(QString path) const override
    {
        if (failing)
            throw FileRevealError("no file manager answers");
        revealed.append(path);
        co_return;
    }
};

// A device-care controller whose home is the test's tree, beside the application controller that keeps its
// state file. The macOS tools are not there; du answers only for the caches folder, which then holds a
// safe-to-delete finding.
class DeviceCareStorage : public ::testing::Test {
protected:
    DeviceCareStorage()
    {
        kit.storage = tree.platform();
        kit.commands->setUnscripted(FakeCommandResponse::unavailable());
        kit.fileRevealer = revealer;
        kit.storageExplanation = &explanations;
        tree.writeFile(QStringLiteral("home/Library/Caches/com.example/blob"), QByteArray(4096, 'b'));
        tree.setModifiedTree(QStringLiteral("home/Library/Caches"), clock.now().addSeconds(-3600));
        kit.commands->script(QStringLiteral("du"), { QStringLiteral("-sk"), caches() },
            FakeCommandResponse::exits(0, tree.duLine(caches(), 64)));
    }

    // The two controllers of a start, as the entry point composes them; a second start ends the first.
    DeviceCareController *start()
    {
        stop();
        app = test::composeControllers(kit.services(), features);
        EXPECT_TRUE(test::spinUntil([&] { return !app->isLoading(); }));
        test::drainBackgroundWork();
        return features.deviceCare.get();
    }
    void stop()
    {
        app.reset();
        features = {};
    }
    QString caches() const { return tree.home() + QStringLiteral("/Library/Caches"); }
    static const StorageFinding *cachesFinding(const DeviceCareController &controller)
    {
        if (!controller.lastStorageInsight())
            return nullptr;
        for (const StorageFinding &finding : controller.lastStorageInsight()->findings)
            if (finding.category == StorageCategory::caches)
                return &finding;
        return nullptr;
    }
    // Holds the scan at its first command (tmutil) for a while.
    void slowScan()
    {
        kit.commands->script(QStringLiteral("tmutil"), { QStringLiteral("listlocalsnapshots"), QStringLiteral("/") },
            FakeCommandResponse::exits(1, {}, {}, std::chrono::milliseconds(300)));
    }
    Json savedInsight() const
    {
        const QByteArray saved = dirs.readSupportFile(QStringLiteral("lagwarden/app-state.json"));
        const Json state = Json::parse(saved.cbegin(), saved.cend(), nullptr, false);
        return state.is_object() ? state.value("lastStorageInsight", Json()) : Json();
    }

    test::TempAppDirectories dirs;
    // An hour on: the status change times of the tree's entries are old, so their age is what the test sets
    // as their modification time.
    test::FakeClock clock { SystemClock().now().addSeconds(3600) };
    test::StorageTree tree;
    test::ControllerKit kit { dirs.directories(), clock };
    std::shared_ptr<RecordingRevealer> revealer = std::make_shared<RecordingRevealer>();
    test::ServiceStandIn stand;
    StorageExplanationService explanations { std::make_shared<QNetworkAccessManager>(), stand.baseUrl(),
        std::make_shared<test::FixedIdentityStore>(), clock };
    // The feature controllers of the last composition; the tests' application controllers go before them.
    test::FeatureControllers features;
    std::unique_ptr<AppController> app;
};

TEST_F(DeviceCareStorage, KeepsTheScanAndSavesIt)
{
    auto controller = start();
    ASSERT_TRUE(controller->supportsStorageInsight());
    QSignalSpy changes(controller, &DeviceCareController::changed);
    test::waitFor(controller->inspectStorage());
    EXPECT_FALSE(controller->isStorageBusy());
    EXPECT_GE(changes.count(), 2);
    ASSERT_TRUE(cachesFinding(*controller));
    EXPECT_EQ(cachesFinding(*controller)->bytes, 64 * 1024);
    EXPECT_EQ(savedInsight(), controller->lastStorageInsight()->toJson());

    // The next start reads it back.
    stop();
    auto restarted = start();
    ASSERT_TRUE(restarted->lastStorageInsight());
    EXPECT_EQ(restarted->lastStorageInsight()->toJson(), savedInsight());
}

TEST_F(DeviceCareStorage, OneStorageOperationAtATime)
{
    auto controller = start();
    test::waitFor(controller->inspectStorage());
    const StorageFinding finding = *cachesFinding(*controller);

    slowScan();
    QCoro::Task<void> scanning = controller->inspectStorage(true);
    ASSERT_TRUE(controller->isStorageBusy());
    // Answered at once, the disk untouched and the scan not disturbed.
    EXPECT_EQ(test::waitFor(controller->reclaimStorage(finding)), ReclaimOutcome::refused(ReclaimRefusal::unreadable));
    EXPECT_EQ(test::waitFor(controller->relocateStorage(finding, tree.volumes() + QStringLiteral("/Ext"))),
        RelocationOutcome::refused(RelocationRefusal::copyFailed));
    const auto scansBefore = kit.commands->callsOf(QStringLiteral("tmutil")).size();
    test::waitFor(controller->inspectStorage());
    EXPECT_EQ(kit.commands->callsOf(QStringLiteral("tmutil")).size(), scansBefore);
    EXPECT_TRUE(tree.exists(QStringLiteral("home/Library/Caches/com.example/blob")));
    test::waitFor(std::move(scanning));
    EXPECT_FALSE(controller->isStorageBusy());

    // A relocation asked for while a reclaim runs.
    QCoro::Task<ReclaimOutcome> reclaiming = controller->reclaimStorage(*cachesFinding(*controller));
    EXPECT_EQ(test::waitFor(controller->relocateStorage(finding, tree.volumes())),
        RelocationOutcome::refused(RelocationRefusal::copyFailed));
    EXPECT_EQ(test::waitFor(std::move(reclaiming)).refusal, std::nullopt);
}

TEST_F(DeviceCareStorage, ACancelledScanIsKeptAndClearsBothFlags)
{
    auto controller = start();
    controller->cancelStorageScan(); // nothing runs: no request is kept
    EXPECT_FALSE(controller->storageScanCancelRequested());
    slowScan();
    QCoro::Task<void> scanning = controller->inspectStorage(true);
    controller->cancelStorageScan();
    EXPECT_TRUE(controller->storageScanCancelRequested());
    test::waitFor(std::move(scanning));
    EXPECT_FALSE(controller->isStorageBusy());
    EXPECT_FALSE(controller->storageScanCancelRequested());
    ASSERT_TRUE(controller->lastStorageInsight());
    ASSERT_EQ(controller->lastStorageInsight()->diagnostics.size(), 1);
    EXPECT_EQ(controller->lastStorageInsight()->diagnostics[0].id, QStringLiteral("mac.cancelled"));
    EXPECT_TRUE(controller->lastStorageInsight()->findings.isEmpty());
}

TEST_F(DeviceCareStorage, CarriesCurrentExplanationsOverAlsoAfterAReclaim)
{
    // Stored from an earlier run: explanations for the partial other-assets diagnostic (current) and for
    // the mail rule (expired).
    const auto explained = [&](const char *id, bool partial, Instant expires) {
        StorageDiagnostic diagnostic;
        diagnostic.id = QString::fromLatin1(id);
        diagnostic.isPartial = partial;
        StorageAiExplanation explanation;
        // The snapshot diagnostic has no kind and so no key of its own: it gets one of that form.
        explanation.key = StorageAssessmentPolicy::key(diagnostic)
                              .value_or(QStringLiteral("v1:snapshots:true:unknown:unknown:unknown:en"));
        explanation.explanation = QStringLiteral("Kept from before.");
        explanation.expiresAt = StorageTimestamp::inUtc(expires);
        diagnostic.aiExplanation = explanation;
        return diagnostic;
    };
    StorageInsight stored;
    stored.diagnostics = { explained("mac.otherAssets", true, clock.now().addSeconds(3600)),
        explained("mac.snapshots", true, clock.now().addSeconds(3600)) };
    Json state;
    state["lastStorageInsight"] = stored.toJson();
    dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), json::dump(state));
    auto controller = start();
    ASSERT_TRUE(controller->lastStorageInsight());

    test::waitFor(controller->inspectStorage());
    const auto explanationOf = [&](const QString &id) -> std::optional<StorageAiExplanation> {
        for (const StorageDiagnostic &diagnostic : controller->lastStorageInsight()->diagnostics)
            if (diagnostic.id == id)
                return diagnostic.aiExplanation;
        return std::nullopt;
    };
    // This machine's scan has a partial other-assets diagnostic with the same key: it keeps its explanation.
    ASSERT_TRUE(explanationOf(QStringLiteral("mac.otherAssets")));
    EXPECT_EQ(explanationOf(QStringLiteral("mac.otherAssets"))->explanation, QStringLiteral("Kept from before."));
    // The snapshot diagnostic has no kind, so no key to carry anything by.
    EXPECT_FALSE(explanationOf(QStringLiteral("mac.snapshots")));

    // The scan after a reclaim keeps them too: the diagnostics it finds are judged by the same keys.
    const ReclaimOutcome outcome = test::waitFor(controller->reclaimStorage(*cachesFinding(*controller)));
    EXPECT_EQ(outcome, (ReclaimOutcome { 4096, 0, 0, std::nullopt }));
    EXPECT_FALSE(tree.exists(QStringLiteral("home/Library/Caches/com.example")));
    ASSERT_TRUE(explanationOf(QStringLiteral("mac.otherAssets")));
    EXPECT_EQ(explanationOf(QStringLiteral("mac.otherAssets"))->explanation, QStringLiteral("Kept from before."));
    EXPECT_EQ(savedInsight(), controller->lastStorageInsight()->toJson());
}

TEST_F(DeviceCareStorage, CancelStopsTheScanAfterAReclaim)
{
    auto controller = start();
    test::waitFor(controller->inspectStorage());
    ASSERT_TRUE(cachesFinding(*controller));
    slowScan();
    QCoro::Task<ReclaimOutcome> reclaiming = controller->reclaimStorage(*cachesFinding(*controller));
    ASSERT_TRUE(controller->isStorageBusy());
    controller->cancelStorageScan();
    EXPECT_TRUE(controller->storageScanCancelRequested());
    EXPECT_EQ(test::waitFor(std::move(reclaiming)), (ReclaimOutcome { 4096, 0, 0, std::nullopt }));
    // The scan after it stopped at its first check and kept what it had, as a cancelled scan does.
    ASSERT_TRUE(controller->lastStorageInsight());
    ASSERT_EQ(controller->lastStorageInsight()->diagnostics.size(), 1);
    EXPECT_EQ(controller->lastStorageInsight()->diagnostics[0].id, QStringLiteral("mac.cancelled"));
    EXPECT_FALSE(controller->isStorageBusy());
    EXPECT_FALSE(controller->storageScanCancelRequested());
}

TEST_F(DeviceCareStorage, ActsOnlyOnFindingsOfItsCurrentInsight)
{
    auto controller = start();
    StorageFinding forged;
    forged.category = StorageCategory::caches;
    forged.safety = ReclaimSafety::safeToDelete;
    forged.path = caches();
    // No insight yet: nothing to act on.
    EXPECT_EQ(
        test::waitFor(controller->reclaimStorage(forged)), ReclaimOutcome::refused(ReclaimRefusal::notReclaimable));
    test::waitFor(controller->inspectStorage());
    // A finding the scan did not make (an edited state file, say) is refused, and nothing is deleted.
    StorageFinding elsewhere = forged;
    elsewhere.path = tree.home() + QStringLiteral("/.cache");
    tree.writeFile(QStringLiteral("home/.cache/keep"), "keep");
    tree.setModifiedTree(QStringLiteral("home/.cache"), clock.now().addSeconds(-3600));
    EXPECT_EQ(
        test::waitFor(controller->reclaimStorage(elsewhere)), ReclaimOutcome::refused(ReclaimRefusal::notReclaimable));
    EXPECT_TRUE(tree.exists(QStringLiteral("home/.cache/keep")));
    StorageFinding relocation = elsewhere;
    relocation.category = StorageCategory::developerTools;
    EXPECT_EQ(test::waitFor(controller->relocateStorage(relocation, tree.volumes())),
        RelocationOutcome::refused(RelocationRefusal::notEligible));
}

TEST_F(DeviceCareStorage, OneExplanationRequestPerDiagnostic)
{
    auto controller = start();
    test::waitFor(controller->inspectStorage());
    StorageDiagnostic otherAssets;
    for (const StorageDiagnostic &diagnostic : controller->lastStorageInsight()->diagnostics)
        if (diagnostic.id == QLatin1String("mac.otherAssets"))
            otherAssets = diagnostic;
    ASSERT_FALSE(otherAssets.id.isEmpty());

    QCoro::Task<void> first = controller->explainStorageDiagnostic(otherAssets);
    QCoro::Task<void> second = controller->explainStorageDiagnostic(otherAssets);
    EXPECT_TRUE(controller->storageExplanationsInFlight().contains(otherAssets.id));
    test::waitFor(std::move(second));
    test::waitFor(std::move(first));
    EXPECT_EQ(stand.requestsTo(test::ServiceStandIn::storageExplanationPath).size(), 1u);
    EXPECT_TRUE(controller->storageExplanationsInFlight().isEmpty());
    EXPECT_TRUE(controller->storageExplanationErrors().isEmpty());
    const auto held = std::find_if(controller->lastStorageInsight()->diagnostics.begin(),
        controller->lastStorageInsight()->diagnostics.end(),
        [](const StorageDiagnostic &d) { return d.id == QLatin1String("mac.otherAssets"); });
    ASSERT_TRUE(held->aiExplanation);
    EXPECT_EQ(held->aiExplanation->key, StorageAssessmentPolicy::key(otherAssets));
    EXPECT_EQ(savedInsight(), controller->lastStorageInsight()->toJson());

    // An answer for a diagnostic the insight no longer has with that key changes nothing, silently.
    StorageDiagnostic changed = otherAssets;
    changed.isPartial = false;
    const StorageInsight before = *controller->lastStorageInsight();
    test::waitFor(controller->explainStorageDiagnostic(changed));
    EXPECT_EQ(*controller->lastStorageInsight(), before);
    EXPECT_TRUE(controller->storageExplanationErrors().isEmpty());

    // A failure is kept under the diagnostic's id.
    StorageDiagnostic apfs;
    apfs.id = QStringLiteral("mac.apfsUnknown");
    test::waitFor(controller->explainStorageDiagnostic(apfs));
    EXPECT_EQ(controller->storageExplanationErrors().value(apfs.id),
        QStringLiteral("This finding has no reusable knowledge rule yet."));
}

TEST_F(DeviceCareStorage, AStateFileThatCannotBeSavedFailsEachOperationInItsOwnWay)
{
    // Derived build data in the scan, and a volume that counts as another disk.
    const QString derived = tree.home() + QStringLiteral("/Library/Developer/Xcode/DerivedData");
    const QString ext = tree.volumes() + QStringLiteral("/Ext");
    tree.writeFile(QStringLiteral("home/Library/Developer/Xcode/DerivedData/App/Build.o"), QByteArray(2048, 'd'));
    tree.makeFolder(QStringLiteral("Volumes/Ext"));
    kit.storage.deviceOf = [ext](const QString &path) {
        return DeviceLookup { quint64(path.startsWith(ext) ? 2 : 1), 0 };
    };
    kit.commands->script(QStringLiteral("du"), { QStringLiteral("-sk"), derived },
        FakeCommandResponse::exits(0, tree.duLine(derived, 2)));
    auto controller = start();
    test::waitFor(controller->inspectStorage());
    ASSERT_TRUE(controller->lastStorageInsight());
    const StorageInsight before = *controller->lastStorageInsight();
    const auto derivedFinding = std::find_if(before.findings.begin(), before.findings.end(),
        [&](const StorageFinding &finding) { return finding.path == derived; });
    ASSERT_NE(derivedFinding, before.findings.end());

    // A folder where the state file should be: every save fails from now on.
    const QString stateFile = dirs.directories().lagwardenFile(QStringLiteral("app-state.json"));
    ASSERT_TRUE(QFile::remove(stateFile));
    ASSERT_TRUE(QDir().mkpath(stateFile + QStringLiteral("/blocked")));

    tree.writeFile(QStringLiteral("home/Library/Caches/com.example/more"), QByteArray(1024, 'm'));
    tree.setModifiedTree(QStringLiteral("home/Library/Caches"), clock.now().addSeconds(-3600));
    test::waitFor(controller->inspectStorage());
    ASSERT_TRUE(app->lastError());
    EXPECT_TRUE(app->lastError()->startsWith(QStringLiteral("Storage could not be inspected: ")))
        << app->lastError()->toStdString();
    EXPECT_EQ(*controller->lastStorageInsight(), before);
    EXPECT_FALSE(controller->isStorageBusy());

    // The reclaim itself takes place and is answered with what it freed; only the scan after it cannot be
    // kept, and the message says that, not that nothing was cleared.
    EXPECT_EQ(test::waitFor(controller->reclaimStorage(*cachesFinding(*controller))),
        (ReclaimOutcome { 4096 + 1024, 0, 0, std::nullopt }));
    EXPECT_FALSE(tree.exists(QStringLiteral("home/Library/Caches/com.example")));
    ASSERT_TRUE(app->lastError());
    EXPECT_TRUE(app->lastError()->startsWith(QStringLiteral("Storage could not be inspected: ")))
        << app->lastError()->toStdString();
    EXPECT_FALSE(controller->isStorageBusy());

    // The same for a move: it took place, so it is answered as one.
    const RelocationOutcome moved = test::waitFor(controller->relocateStorage(*derivedFinding, ext));
    EXPECT_EQ(moved, (RelocationOutcome { 2048, ext + QStringLiteral("/Lagwarden/DerivedData"), std::nullopt }));
    EXPECT_TRUE(tree.isLink(QStringLiteral("home/Library/Developer/Xcode/DerivedData")));
    ASSERT_TRUE(app->lastError());
    EXPECT_TRUE(app->lastError()->startsWith(QStringLiteral("Storage could not be inspected: ")))
        << app->lastError()->toStdString();
    EXPECT_FALSE(controller->isStorageBusy());
}

TEST_F(DeviceCareStorage, SettlesAMoveACrashLeftUnderWayAtStart)
{
    // What a crash during the copy leaves: the move's record, and a partial copy under the name it gives.
    const QString derived = tree.home() + QStringLiteral("/Library/Developer/Xcode/DerivedData");
    const QString ext = tree.volumes() + QStringLiteral("/Ext");
    tree.writeFile(QStringLiteral("home/Library/Developer/Xcode/DerivedData/App/Build.o"), QByteArray(2048, 'd'));
    const QString partial = QStringLiteral("Volumes/Ext/Lagwarden/.DerivedData.lagwarden-copy-00112233445566aa");
    tree.writeFile(partial + QStringLiteral("/App/Build.o"), QByteArray(100, 'd'));
    // Another hidden copy, which the record does not name.
    const QString unnamed = QStringLiteral("Volumes/Ext/Lagwarden/.DerivedData.lagwarden-copy-ffeeddccbbaa9988/x");
    tree.writeFile(unnamed, "not named");
    const QString record = dirs.directories().lagwardenFile(QStringLiteral("storage-move.json"));
    Json recorded { { "volume", ext.toStdString() }, { "token", "00112233445566aa" }, { "createdParent", true } };
    dirs.writeSupportFile(QStringLiteral("lagwarden/storage-move.json"), json::dump(recorded));
    kit.storage.deviceOf = [ext](const QString &path) {
        return DeviceLookup { quint64(path.startsWith(ext) ? 2 : 1), 0 };
    };
    kit.commands->script(QStringLiteral("du"), { QStringLiteral("-sk"), derived },
        FakeCommandResponse::exits(0, tree.duLine(derived, 2)));

    auto controller = start();
    ASSERT_TRUE(test::spinUntil([&] { return !QFile::exists(record); }));
    EXPECT_FALSE(tree.exists(partial));
    EXPECT_EQ(tree.read(unnamed), QByteArray("not named"));
    EXPECT_FALSE(tree.isLink(QStringLiteral("home/Library/Developer/Xcode/DerivedData")));

    // The move the user tries again goes through.
    test::waitFor(controller->inspectStorage());
    const StorageInsight insight = *controller->lastStorageInsight();
    const auto finding = std::find_if(insight.findings.begin(), insight.findings.end(),
        [&](const StorageFinding &found) { return found.path == derived; });
    ASSERT_NE(finding, insight.findings.end());
    const RelocationOutcome moved = test::waitFor(controller->relocateStorage(*finding, ext));
    EXPECT_EQ(moved, (RelocationOutcome { 2048, ext + QStringLiteral("/Lagwarden/DerivedData"), std::nullopt }));
    EXPECT_TRUE(tree.isLink(QStringLiteral("home/Library/Developer/Xcode/DerivedData")));
}

TEST_F(DeviceCareStorage, RevealsOnlyAbsolutePaths)
{
    auto controller = start();
    test::waitFor(controller->revealStoragePath(QString()));
    test::waitFor(controller->revealStoragePath(QStringLiteral("Library/Caches")));
    test::waitFor(controller->revealStoragePath(QStringLiteral("--help")));
    EXPECT_TRUE(revealer->revealed.isEmpty());
    test::waitFor(controller->revealStoragePath(caches()));
    EXPECT_EQ(revealer->revealed, QStringList { caches() });
    EXPECT_FALSE(app->lastError());

    revealer->failing = true;
    test::waitFor(controller->revealStoragePath(caches()));
    EXPECT_EQ(app->lastError(), QStringLiteral("That item could not be opened: no file manager answers"));
}

TEST_F(DeviceCareStorage, WithoutAHomeFolderThereIsNoScan)
{
    kit.storage = StoragePlatform();
    auto controller = start();
    EXPECT_FALSE(controller->supportsStorageInsight());
    test::waitFor(controller->inspectStorage());
    EXPECT_FALSE(controller->lastStorageInsight());
    EXPECT_TRUE(kit.commands->calls().isEmpty());
    test::waitFor(controller->revealStoragePath(caches()));
    EXPECT_TRUE(revealer->revealed.isEmpty());
}

} // namespace
} // namespace lagwarden
