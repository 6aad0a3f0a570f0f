#include "services/this_pc/macos_storage_diagnostics_service.h"

#include <gtest/gtest.h>

#include "support/wait_for.h"
#include "this_pc/storage/diagnostics_fixture.h"

namespace lagwarden {
namespace {

using test::FakeCommandResponse;

// A property list of `value` as diskutil prints one.
QString plistOf(const Json &value)
{
    QString out;
    const std::function<void(const Json &)> write = [&](const Json &v) {
        if (v.is_object()) {
            out += QStringLiteral("<dict>");
            for (const auto &[key, inner] : v.items()) {
                out += QStringLiteral("<key>") + QString::fromStdString(key) + QStringLiteral("</key>");
                write(inner);
            }
            out += QStringLiteral("</dict>");
        } else if (v.is_array()) {
            out += QStringLiteral("<array>");
            for (const Json &inner : v)
                write(inner);
            out += QStringLiteral("</array>");
        } else if (v.is_boolean()) {
            out += v.get<bool>() ? QStringLiteral("<true/>") : QStringLiteral("<false/>");
        } else if (v.is_number_integer()) {
            out += QStringLiteral("<integer>") + QString::number(v.get<qint64>()) + QStringLiteral("</integer>");
        } else {
            out += QStringLiteral("<string>") + QString::fromStdString(v.get<std::string>())
                + QStringLiteral("</string>");
        }
    };
    out += QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0">)");
    write(value);
    out += QStringLiteral("</plist>");
    return out;
}

class MacosStorageDiagnostics : public test::DiagnosticsFixture {
protected:
    static QStringList apfsList()
    {
        return { QStringLiteral("apfs"), QStringLiteral("list"), QStringLiteral("-plist") };
    }
    static QStringList info(const QString &what) { return { QStringLiteral("info"), QStringLiteral("-plist"), what }; }
    void diskutilAnswers(const QStringList &arguments, const Json &value)
    {
        commands->script(QStringLiteral("diskutil"), arguments, FakeCommandResponse::exits(0, plistOf(value)));
    }
    MacosStorageEvidence inspect(std::function<bool()> isCancelled = {})
    {
        MacosStorageDiagnosticsService diagnostics = service();
        return test::waitFor(diagnostics.inspect(std::move(isCancelled)));
    }
};

TEST_F(MacosStorageDiagnostics, ExplainsTheRecordedMac)
{
    scriptRecordedMac();
    const MacosStorageEvidence evidence = inspect();
    const AppLocalizations en = english();

    EXPECT_EQ(idsOf(evidence.diagnostics),
        (QStringList { "mac.updateStaging", "mac.unavailableSimulators", "mac.snapshots", "mac.updateSnapshots",
            "mac.apfs", "mac.simulators", "mac.oldSimulators", "mac.otherAssets",
            "mac.external.3C9E1A7B-5D2F-4E60-B8A3-0F6C4D2E9A15" }));
    EXPECT_EQ(evidence.drives,
        (QList<StorageDrive> {
            { QStringLiteral("/"), en.storageDiagStartupDisk(), 994'662'584'320, 212'876'541'952, true } }));

    // A prepared update: the preparation snapshot, an asset for another build, and the running build.
    const StorageDiagnostic &staging = evidence.diagnostics[0];
    EXPECT_EQ(staging.title, en.storageDiagUpdatePrepared());
    EXPECT_EQ(staging.explanation,
        en.storageDiagUpdatePreparedBody(QStringLiteral("15.3"), QStringLiteral("24D60"), QStringLiteral("24C101")));
    EXPECT_EQ(staging.bytes, 14'680'064LL * 1024);
    ASSERT_EQ(staging.items.size(), 1);
    EXPECT_EQ(staging.items[0].name, QStringLiteral("com_apple_MobileAsset_MacSoftwareUpdate"));
    EXPECT_EQ(staging.action, StorageDiagnosticAction::softwareUpdate);
    EXPECT_FALSE(staging.isPartial);
    const QList<test::FakeCommandCall> plutil = commands->callsOf(QStringLiteral("plutil"));
    ASSERT_EQ(plutil.size(), 1); // the ".asset" child only
    EXPECT_EQ(plutil[0].arguments.last(),
        QStringLiteral("/System/Library/AssetsV2/com_apple_MobileAsset_MacSoftwareUpdate/"
                       "7e2c1f4a9b3d5e8061a2c4f7b9d0e3a5c1f8b2d4.asset/Info.plist"));

    // Two devices whose runtime is gone; one has no measured folder, so the count is 2 and the sum 1.
    const StorageDiagnostic &gone = evidence.diagnostics[1];
    EXPECT_EQ(gone.explanation, en.storageDiagUnavailableBody(2));
    EXPECT_EQ(gone.bytes, 3'145'728LL * 1024);
    ASSERT_EQ(gone.items.size(), 1);
    EXPECT_EQ(gone.items[0].name, QStringLiteral("iPhone XS (D4A9F1C6-7E3B-4B20-9A5D-2F8C0E6B1D93)"));
    EXPECT_TRUE(gone.isPartial);
    EXPECT_EQ(gone.assessmentContext,
        (StorageAssessmentContext { { "age", "twoPlus" }, { "state", "stopped" }, { "availability", "unavailable" } }));

    EXPECT_EQ(evidence.diagnostics[2].title, en.storageDiagSnapshotsPresent());
    EXPECT_EQ(evidence.diagnostics[2].explanation, en.storageDiagSnapshotsBody(2));
    EXPECT_EQ(evidence.diagnostics[3].explanation, en.storageDiagUpdateSnapshotsBody(2));

    const StorageDiagnostic &apfs = evidence.diagnostics[4];
    QStringList volumes;
    for (const StorageItem &item : apfs.items)
        volumes.append(item.name);
    EXPECT_EQ(volumes,
        (QStringList { "Macintosh HD (System)", "Preboot (Preboot)", "VM (VM)", "Macintosh HD - Data (Data)" }));
    EXPECT_FALSE(apfs.isPartial);

    const StorageDiagnostic &simulators = evidence.diagnostics[5];
    ASSERT_EQ(simulators.items.size(), 3);
    EXPECT_EQ(simulators.items[1].name, en.storageDiagSimulatorDevices());
    EXPECT_EQ(simulators.items[2].name, en.storageDiagSimulatorCaches());
    EXPECT_FALSE(simulators.isPartial);

    // iOS 16 while iOS 26 is the newest runtime with an available device: three generations behind.
    const StorageDiagnostic &old = evidence.diagnostics[6];
    ASSERT_EQ(old.items.size(), 1);
    EXPECT_EQ(old.items[0].name, QStringLiteral("iPhone 14 (com.apple.CoreSimulator.SimRuntime.iOS-16-4)"));
    EXPECT_EQ(old.bytes, 2'097'152LL * 1024);
    EXPECT_FALSE(old.isPartial);
    EXPECT_EQ(old.assessmentContext,
        (StorageAssessmentContext { { "age", "twoPlus" }, { "state", "stopped" }, { "availability", "available" } }));

    const StorageDiagnostic &assets = evidence.diagnostics[7];
    ASSERT_EQ(assets.items.size(), 2);
    EXPECT_EQ(assets.items[0].name, QStringLiteral("com_apple_MobileAsset_Font8"));
    EXPECT_FALSE(assets.bytes);

    const StorageDiagnostic &external = evidence.diagnostics[8];
    EXPECT_EQ(external.title, en.storageDiagExternal(QStringLiteral("Studio SSD")));
    EXPECT_EQ(external.explanation, en.storageDiagExternalBody(QStringLiteral("1.4 TB")));
    EXPECT_EQ(external.action, StorageDiagnosticAction::externalApps);
}

TEST_F(MacosStorageDiagnostics, AMachineWithoutTheMacToolsShowsUnreadableEvidence)
{
    // As on Linux: no diskutil, no sw_vers, nothing of macOS's folders.
    const MacosStorageEvidence evidence = inspect();
    EXPECT_EQ(idsOf(evidence.diagnostics),
        (QStringList { "mac.snapshots", "mac.systemSnapshotsUnknown", "mac.apfsUnknown", "mac.otherAssets" }));
    for (const StorageDiagnostic &diagnostic : evidence.diagnostics)
        EXPECT_TRUE(diagnostic.isPartial) << diagnostic.id.toStdString();
    EXPECT_EQ(evidence.diagnostics[0].title, english().storageDiagSnapshotsUnknown());
    EXPECT_TRUE(evidence.drives.isEmpty());
    // The simulator inventory is not asked for without simulator storage.
    EXPECT_TRUE(commands->callsOf(QStringLiteral("xcode-select")).isEmpty());
}

TEST_F(MacosStorageDiagnostics, StopsWhereTheScanIsCancelled)
{
    scriptRecordedMac();
    {
        const MacosStorageEvidence evidence = inspect([] { return true; });
        EXPECT_EQ(idsOf(evidence.diagnostics), QStringList { "mac.cancelled" });
        EXPECT_TRUE(evidence.diagnostics[0].isPartial);
        EXPECT_TRUE(commands->calls().isEmpty());
    }
    // During the measurements: the workers finish the folder they hold and take no other.
    const auto cancelled = [this] { return commands->callsOf(QStringLiteral("du")).size() >= 4; };
    const MacosStorageEvidence evidence = inspect(cancelled);
    EXPECT_EQ(idsOf(evidence.diagnostics),
        (QStringList { "mac.snapshots", "mac.updateSnapshots", "mac.apfs", "mac.cancelled" }));
    EXPECT_LT(commands->callsOf(QStringLiteral("du")).size(), 7);
    EXPECT_EQ(evidence.drives.size(), 1);
}

TEST_F(MacosStorageDiagnostics, AsksAboutAtMostEightExternalVolumes)
{
    Json containers = Json::array();
    containers.push_back(Json::parse(R"({"CapacityCeiling": 500000000000, "CapacityFree": 0,
        "Volumes": [{"DeviceIdentifier": "disk3s5", "Roles": ["Data"], "CapacityInUse": 1}]})"));
    int next = 10;
    for (int container = 0; container < 2; ++container) {
        Json volumes = Json::array();
        // A system volume, an identifier that is not a plain one and eight candidates: nine or ten maps,
        // of which only the first eight of each container count.
        volumes.push_back(Json::parse(R"({"DeviceIdentifier": "disk9s1", "Roles": ["System"]})"));
        volumes.push_back(Json::parse(R"({"DeviceIdentifier": "disk9s2; rm", "Roles": []})"));
        for (int i = 0; i < 8; ++i)
            volumes.push_back({ { "DeviceIdentifier", "disk" + std::to_string(next++) + "s1" } });
        containers.push_back({ { "CapacityFree", 1'000'000'000'000LL }, { "Volumes", volumes } });
    }
    diskutilAnswers(apfsList(), { { "Containers", containers } });
    diskutilAnswers(info(QStringLiteral("/System/Volumes/Data")), { { "DeviceIdentifier", "disk3s5" } });
    for (int n = 10; n < next; ++n) {
        const QString id = QStringLiteral("disk%1s1").arg(n);
        diskutilAnswers(info(id),
            { { "Internal", n == 11 }, { "Writable", true }, { "FilesystemType", "apfs" },
                { "MountPoint", QStringLiteral("/Volumes/Disk %1").arg(n).toStdString() },
                { "Name", QStringLiteral("Disk %1").arg(n).toStdString() } });
    }
    const MacosStorageEvidence evidence = inspect();

    QStringList asked;
    for (const test::FakeCommandCall &call : commands->callsOf(QStringLiteral("diskutil")))
        if (call.arguments.first() == QLatin1String("info") && call.arguments.last().startsWith(QLatin1String("disk")))
            asked.append(call.arguments.last());
    // Six candidates of the first container (its first eight maps), then two of the second.
    EXPECT_EQ(asked,
        (QStringList {
            "disk10s1", "disk11s1", "disk12s1", "disk13s1", "disk14s1", "disk15s1", "disk18s1", "disk19s1" }));
    QStringList external;
    for (const StorageDiagnostic &diagnostic : evidence.diagnostics)
        if (diagnostic.id.startsWith(QLatin1String("mac.external.")))
            external.append(diagnostic.id);
    // An internal disk is no external volume; without a volume UUID the mount point names it.
    EXPECT_EQ(external.size(), 7);
    EXPECT_EQ(external.first(), QStringLiteral("mac.external./Volumes/Disk 10"));
    EXPECT_FALSE(external.contains(QStringLiteral("mac.external./Volumes/Disk 11")));
}

TEST_F(MacosStorageDiagnostics, EdgesOfTheApfsAndSnapshotEvidence)
{
    struct Case {
        const char *name;
        Json containers;
        Json systemSnapshots;
        QStringList expectedIds;
        int drives;
        int externalInfoCalls;
    };
    const Json withoutMatch = Json::parse(R"({"Containers": [{"CapacityCeiling": 10, "CapacityFree": 5,
        "Volumes": [{"DeviceIdentifier": "disk3s1", "Roles": ["System"]}, {"DeviceIdentifier": "disk3s9"}]}]})");
    const Json zeroCeiling = Json::parse(R"({"Containers": [{"CapacityCeiling": 0, "CapacityFree": 5,
        "Volumes": [{"DeviceIdentifier": "disk3s5", "Roles": ["Data"], "CapacityInUse": 4}]}]})");
    const Json freeAboveCeiling = Json::parse(R"({"Containers": [{"CapacityCeiling": 4, "CapacityFree": 5,
        "Volumes": [{"DeviceIdentifier": "disk3s5"}]}]})");
    const Json noFree = Json::parse(R"({"Containers": [{"CapacityCeiling": 4,
        "Volumes": [{"DeviceIdentifier": "disk3s5"}]}]})");
    const Json empty = Json::parse(R"({"Snapshots": []})");
    const Json oneUpdate = Json::parse(R"({"Snapshots": [{"SnapshotName": "com.apple.os.update-ABC"}]})");
    const Case cases[] = {
        // No container holds the Data volume: every container is walked for external volumes.
        { "no container matches", withoutMatch, empty, { "mac.snapshots", "mac.apfsUnknown", "mac.otherAssets" }, 0,
            1 },
        { "a ceiling of zero", zeroCeiling, oneUpdate,
            { "mac.snapshots", "mac.updateSnapshots", "mac.apfs", "mac.otherAssets" }, 0, 0 },
        { "free space above the ceiling", freeAboveCeiling, Json::parse(R"({"Snapshots": "none"})"),
            { "mac.snapshots", "mac.systemSnapshotsUnknown", "mac.apfs", "mac.otherAssets" }, 0, 0 },
        { "no free space known", noFree, empty, { "mac.snapshots", "mac.apfs", "mac.otherAssets" }, 0, 0 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        resetCommands();
        diskutilAnswers(apfsList(), c.containers);
        diskutilAnswers(info(QStringLiteral("/System/Volumes/Data")), { { "DeviceIdentifier", "disk3s5" } });
        diskutilAnswers(
            { QStringLiteral("apfs"), QStringLiteral("listSnapshots"), QStringLiteral("/"), QStringLiteral("-plist") },
            c.systemSnapshots);
        diskutilAnswers(info(QStringLiteral("disk3s9")), { { "Internal", true } });
        const MacosStorageEvidence evidence = inspect();
        EXPECT_EQ(idsOf(evidence.diagnostics), c.expectedIds);
        EXPECT_EQ(evidence.drives.size(), c.drives);
        int infoCalls = 0;
        for (const test::FakeCommandCall &call : commands->callsOf(QStringLiteral("diskutil")))
            infoCalls += call.arguments == info(QStringLiteral("disk3s9")) ? 1 : 0;
        EXPECT_EQ(infoCalls, c.externalInfoCalls);
        if (const StorageDiagnostic *apfs = find(evidence.diagnostics, QStringLiteral("mac.apfs"))) {
            EXPECT_EQ(apfs->isPartial, c.containers == noFree);
        }
    }
}

TEST_F(MacosStorageDiagnostics, AStagedUpdateIsPreparedOnlyForAnotherBuild)
{
    scriptRecordedMac();
    // The asset is for the build that runs: only the generic wording.
    commands->script(QStringLiteral("sw_vers"), { QStringLiteral("-buildVersion") },
        FakeCommandResponse::exits(0, QStringLiteral("24D60\n")));
    MacosStorageEvidence evidence = inspect();
    ASSERT_EQ(evidence.diagnostics.first().id, QStringLiteral("mac.updateStaging"));
    EXPECT_EQ(evidence.diagnostics.first().title, english().storageDiagUpdateAssets());

    // A preparation snapshot without any downloaded assets: the generic wording, no bytes, no items, first.
    // And with no simulator storage left, the simulator inventory is not read at all.
    const QString missing = QStringLiteral("du: No such file or directory\n");
    du(QStringLiteral("/System/Library/AssetsV2"), QStringLiteral("100\t/System/Library/AssetsV2\n"));
    du(home + QStringLiteral("/Library/Developer/CoreSimulator/Devices"), {}, 1, missing);
    du(QStringLiteral("/Library/Developer/CoreSimulator/Caches"), {}, 1, missing);
    const auto inventoryReads = commands->callsOf(QStringLiteral("xcode-select")).size();
    evidence = inspect();
    const StorageDiagnostic &staging = evidence.diagnostics.first();
    EXPECT_EQ(staging.id, QStringLiteral("mac.updateStaging"));
    EXPECT_EQ(staging.explanation, english().storageDiagUpdateAssetsBody());
    EXPECT_FALSE(staging.bytes);
    EXPECT_TRUE(staging.items.isEmpty());
    EXPECT_FALSE(staging.isPartial);
    EXPECT_FALSE(find(evidence.diagnostics, QStringLiteral("mac.simulators")));
    EXPECT_EQ(commands->callsOf(QStringLiteral("xcode-select")).size(), inventoryReads);
}

TEST_F(MacosStorageDiagnostics, ARulePathOnAnotherDiskIsListedApartAndNotAsIncomplete)
{
    const QString docker = home + QStringLiteral("/Library/Containers/com.docker.docker/Data/vms");
    (*devices)[docker] = { 42, 0 };
    const MacosStorageEvidence evidence = inspect();
    const StorageDiagnostic *elsewhere = find(evidence.diagnostics, QStringLiteral("mac.otherVolumes"));
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->explanation, english().storageDiagOtherVolumeBody() + QLatin1Char('\n') + docker);
    EXPECT_FALSE(elsewhere->isPartial);
    EXPECT_FALSE(find(evidence.diagnostics, QStringLiteral("mac.coverage")));
    EXPECT_FALSE(find(evidence.diagnostics, QStringLiteral("mac.docker")));
}

TEST(MacosSimulatorEvidence, GapsAndContexts)
{
    const Json devices = Json::parse(R"({
        "com.apple.CoreSimulator.SimRuntime.iOS-26-0": [{"udid": "11111111-1111-1111-1111-111111111111", "isAvailable": true, "state": "Shutdown"}],
        "com.apple.CoreSimulator.SimRuntime.iOS-19-0": [{"udid": "22222222-2222-2222-2222-222222222222", "isAvailable": true, "state": "Shutting Down"}],
        "com.apple.CoreSimulator.SimRuntime.iOS-12-4": [{"udid": "33333333-3333-3333-3333-333333333333", "isAvailable": false, "state": "Shutdown"}],
        "com.apple.CoreSimulator.SimRuntime.watchOS-11-0": [{"udid": "44444444-4444-4444-4444-444444444444", "isAvailable": true, "state": "Creating"}],
        "not a list": {"udid": "55555555-5555-5555-5555-555555555555"}
    })");
    const QList<MacosStorageDiagnosticsService::SimulatorEvidence> records
        = MacosStorageDiagnosticsService::simulatorEvidence(devices);
    ASSERT_EQ(records.size(), 4);
    std::map<QString, std::optional<int>> gaps;
    for (const auto &record : records)
        gaps[record.runtime] = record.gap;
    EXPECT_EQ(gaps["com.apple.CoreSimulator.SimRuntime.iOS-26-0"], 0);
    // iOS 19 is no known generation; iOS 12 lies seven behind iOS 26.
    EXPECT_EQ(gaps["com.apple.CoreSimulator.SimRuntime.iOS-19-0"], std::nullopt);
    EXPECT_EQ(gaps["com.apple.CoreSimulator.SimRuntime.iOS-12-4"], 7);
    EXPECT_EQ(gaps["com.apple.CoreSimulator.SimRuntime.watchOS-11-0"], std::nullopt);

    using Evidence = MacosStorageDiagnosticsService::SimulatorEvidence;
    const auto only = [&](const char *runtime) {
        QList<Evidence> picked;
        for (const Evidence &record : records)
            if (record.runtime == QLatin1String(runtime))
                picked.append(record);
        return picked;
    };
    EXPECT_TRUE(MacosStorageDiagnosticsService::simulatorContext({}).empty());
    EXPECT_EQ(MacosStorageDiagnosticsService::simulatorContext(only("com.apple.CoreSimulator.SimRuntime.iOS-26-0")),
        (StorageAssessmentContext { { "age", "recent" }, { "state", "stopped" }, { "availability", "available" } }));
    EXPECT_EQ(MacosStorageDiagnosticsService::simulatorContext(records),
        (StorageAssessmentContext { { "age", "unknown" }, { "state", "running" }, { "availability", "unknown" } }));
    EXPECT_EQ(MacosStorageDiagnosticsService::simulatorContext(only("com.apple.CoreSimulator.SimRuntime.watchOS-11-0")),
        (StorageAssessmentContext { { "age", "unknown" }, { "state", "unknown" }, { "availability", "available" } }));
}

} // namespace
} // namespace lagwarden
