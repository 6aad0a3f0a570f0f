#pragma once

#include <map>
#include <memory>

#include <QStringList>

#include <gtest/gtest.h>

#include "l10n/app_strings.h"
#include "services/this_pc/macos_storage_diagnostics_service.h"
#include "support/catalog_stand_in.h"
#include "support/fake_command_runner.h"
#include "support/recorded_output.h"

namespace lagwarden::test {

// The diagnostics of a Mac whose home is "/Users/alex", over a scripted runner: every program answers as
// missing on this machine (du: no such folder; the macOS tools: not installed) unless the test scripts
// it, and every path lies on the data volume unless the test moves it.
class DiagnosticsFixture : public ::testing::Test {
public:
    static AppLocalizations english() { return catalogIn({ QStringLiteral("en"), {} }).appStringsForSystemLocale(); }

protected:
    static inline const QString home = QStringLiteral("/Users/alex");

    DiagnosticsFixture() { resetCommands(); }

    // A fresh runner with only the defaults scripted.
    void resetCommands()
    {
        commands = std::make_shared<FakeCommandRunner>();
        commands->scriptAnyArguments(QStringLiteral("du"),
            FakeCommandResponse::exits(1, {}, QStringLiteral("du: cannot access: No such file or directory\n")));
        for (const char *tool : { "diskutil", "sw_vers", "plutil", "xcode-select", "xcrun", "tmutil" })
            commands->scriptAnyArguments(QString::fromLatin1(tool), FakeCommandResponse::unavailable());
    }

    StoragePlatform platform() const
    {
        StoragePlatform volumes;
        volumes.home = home;
        volumes.dataVolume = QStringLiteral("/System/Volumes/Data");
        volumes.deviceOf = [devices = devices](const QString &path) {
            const auto it = devices->find(path);
            if (it == devices->end())
                return DeviceLookup { 1, 0 };
            return it->second;
        };
        return volumes;
    }

    MacosStorageDiagnosticsService service() const
    {
        return MacosStorageDiagnosticsService(commands, home, english(), platform());
    }

    // du's answer for one folder: exit 0, the recorded or given lines.
    void du(const QString &path, const QString &output, int exitCode = 0, const QString &error = {})
    {
        commands->script(QStringLiteral("du"),
            { QStringLiteral("-x"), QStringLiteral("-k"), QStringLiteral("-d"), QStringLiteral("1"), path },
            FakeCommandResponse::exits(exitCode, output, error));
    }
    void diskutil(const QStringList &arguments, const QString &recorded)
    {
        commands->script(QStringLiteral("diskutil"), arguments,
            FakeCommandResponse::exits(0, recordedOutput(QStringLiteral("macos/storage/") + recorded)));
    }
    // The recorded Mac: APFS layout, snapshots, build, a staged update, simulators and an external disk.
    void scriptRecordedMac()
    {
        diskutil({ QStringLiteral("apfs"), QStringLiteral("list"), QStringLiteral("-plist") },
            QStringLiteral("diskutil-apfs-list.plist"));
        diskutil({ QStringLiteral("apfs"), QStringLiteral("listSnapshots"), QStringLiteral("/System/Volumes/Data"),
                     QStringLiteral("-plist") },
            QStringLiteral("diskutil-listsnapshots-data.plist"));
        diskutil(
            { QStringLiteral("apfs"), QStringLiteral("listSnapshots"), QStringLiteral("/"), QStringLiteral("-plist") },
            QStringLiteral("diskutil-listsnapshots-system.plist"));
        diskutil({ QStringLiteral("info"), QStringLiteral("-plist"), QStringLiteral("/System/Volumes/Data") },
            QStringLiteral("diskutil-info-data.plist"));
        diskutil({ QStringLiteral("info"), QStringLiteral("-plist"), QStringLiteral("disk5s1") },
            QStringLiteral("diskutil-info-external.plist"));
        commands->script(QStringLiteral("sw_vers"), { QStringLiteral("-buildVersion") },
            FakeCommandResponse::exits(0, recordedOutput(QStringLiteral("macos/storage/sw-vers-build.txt"))));
        du(QStringLiteral("/System/Library/AssetsV2"),
            recordedOutput(QStringLiteral("macos/storage/du-assets-v2.txt")));
        du(QStringLiteral("/System/Library/AssetsV2/com_apple_MobileAsset_MacSoftwareUpdate"),
            recordedOutput(QStringLiteral("macos/storage/du-software-update.txt")));
        commands->scriptAnyArguments(QStringLiteral("plutil"),
            FakeCommandResponse::exits(
                0, recordedOutput(QStringLiteral("macos/storage/plutil-software-update-asset.json"))));
        du(home + QStringLiteral("/Library/Developer/CoreSimulator/Devices"),
            recordedOutput(QStringLiteral("macos/storage/du-simulator-devices.txt")));
        du(QStringLiteral("/Library/Developer/CoreSimulator/Caches"),
            recordedOutput(QStringLiteral("macos/storage/du-simulator-caches.txt")));
        commands->script(QStringLiteral("xcode-select"), { QStringLiteral("-p") },
            FakeCommandResponse::exits(0, recordedOutput(QStringLiteral("macos/storage/xcode-select-path.txt"))));
        commands->script(QStringLiteral("xcrun"),
            { QStringLiteral("simctl"), QStringLiteral("list"), QStringLiteral("devices"), QStringLiteral("--json") },
            FakeCommandResponse::exits(
                0, recordedOutput(QStringLiteral("macos/storage/xcrun-simctl-list-devices.json"))));
    }

    static QStringList idsOf(const QList<StorageDiagnostic> &diagnostics)
    {
        QStringList ids;
        for (const StorageDiagnostic &diagnostic : diagnostics)
            ids.append(diagnostic.id);
        return ids;
    }
    static const StorageDiagnostic *find(const QList<StorageDiagnostic> &diagnostics, const QString &id)
    {
        for (const StorageDiagnostic &diagnostic : diagnostics)
            if (diagnostic.id == id)
                return &diagnostic;
        return nullptr;
    }

    std::shared_ptr<FakeCommandRunner> commands = std::make_shared<FakeCommandRunner>();
    // Devices by path; any other path lies on device 1, the data volume's.
    std::shared_ptr<std::map<QString, DeviceLookup>> devices = std::make_shared<std::map<QString, DeviceLookup>>();
};

} // namespace lagwarden::test
