#include "services/this_pc/macos_storage_diagnostics_service.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include <QRegularExpression>
#include <QSet>

#include "core/async.h"
#include "services/platform/system_tool_path.h"
#include "services/this_pc/macos_storage_rules.h"
#include "services/this_pc/property_list.h"

namespace lagwarden {

namespace {

const QString assetsPath = QStringLiteral("/System/Library/AssetsV2");
const QString updatesPath = QStringLiteral("/Library/Updates");
const QString simulatorCachesPath = QStringLiteral("/Library/Developer/CoreSimulator/Caches");
const QString updateChildName = QStringLiteral("com_apple_MobileAsset_MacSoftwareUpdate");
const QString simulatorRuntimeChildName = QStringLiteral("com_apple_MobileAsset_iOSSimulatorRuntime");
const QString preparationSnapshotName = QStringLiteral("com.apple.os.update-MSUPrepareUpdate");
const QString dataVolumePath = QStringLiteral("/System/Volumes/Data");

const QRegularExpression &udidPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(\A[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}\z)"));
    return pattern;
}

// The iOS release generations in order; 26 directly follows 18.
constexpr int knownGenerations[] = { 12, 13, 14, 15, 16, 17, 18, 26 };

std::optional<int> generationIndex(int major)
{
    const auto it = std::find(std::begin(knownGenerations), std::end(knownGenerations), major);
    if (it == std::end(knownGenerations))
        return std::nullopt;
    return int(it - std::begin(knownGenerations));
}

std::optional<int> runtimeMajor(const QString &runtime)
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(\Acom\.apple\.CoreSimulator\.SimRuntime\.iOS-(\d+)(?:-|\z))"));
    const QRegularExpressionMatch match = pattern.match(runtime);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const int major = match.captured(1).toInt(&ok);
    return ok ? std::optional<int>(major) : std::nullopt;
}

const Json *member(const Json &map, const char *key)
{
    if (!map.is_object())
        return nullptr;
    const auto it = map.find(key);
    return it == map.end() ? nullptr : &*it;
}

std::optional<QString> text(const Json &map, const char *key)
{
    const Json *value = member(map, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return json::toQString(value->get_ref<const std::string &>());
}

bool isBoolean(const Json &map, const char *key, bool expected)
{
    const Json *value = member(map, key);
    return value && value->is_boolean() && value->get<bool>() == expected;
}

// A whole number of at least 0.
std::optional<qint64> nonNegative(const Json *value)
{
    if (!value || !value->is_number_integer())
        return std::nullopt;
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())
            ? std::nullopt
            : std::optional<qint64>(qint64(value->get<std::uint64_t>()));
    const qint64 number = value->get<qint64>();
    return number >= 0 ? std::optional<qint64>(number) : std::nullopt;
}

// The elements of a list that are maps; anything else gives none.
QList<Json> maps(const Json *value)
{
    QList<Json> result;
    if (!value || !value->is_array())
        return result;
    for (const Json &element : *value)
        if (element.is_object())
            result.append(element);
    return result;
}

// The snapshot maps of a listSnapshots answer; none when it does not have that form.
std::optional<QList<Json>> snapshotsOf(const std::optional<Json> &answer)
{
    if (!answer)
        return std::nullopt;
    const Json *list = member(*answer, "Snapshots");
    if (!list || !list->is_array())
        return std::nullopt;
    QList<Json> snapshots;
    for (const Json &element : *list) {
        if (!element.is_object())
            return std::nullopt;
        snapshots.append(element);
    }
    return snapshots;
}

QString lastSegment(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

StorageDiagnostic diagnostic(QString id, QString title, QString explanation, bool partial = false)
{
    StorageDiagnostic result;
    result.id = std::move(id);
    result.title = std::move(title);
    result.explanation = std::move(explanation);
    result.isPartial = partial;
    return result;
}

std::optional<qint64> sumOf(const QList<StorageItem> &items)
{
    if (items.isEmpty())
        return std::nullopt;
    qint64 sum = 0;
    for (const StorageItem &item : items)
        sum += item.bytes;
    return sum;
}

} // namespace

std::optional<StorageItem> FolderMeasurement::child(const QString &name) const
{
    for (const StorageItem &item : children)
        if (item.name == name)
            return item;
    return std::nullopt;
}

FolderMeasurement FolderMeasurement::fromDu(const QString &path, const DesktopCommandResult &result)
{
    static const QRegularExpression line(QStringLiteral(R"(\A(\d+)\t(.+)\z)"));
    FolderMeasurement measurement;
    const QString prefix = path + QLatin1Char('/');
    bool totalFound = false;
    const QStringList lines = result.stdout.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        QString entry = raw;
        while (!entry.isEmpty() && entry.back().isSpace())
            entry.chop(1);
        const QRegularExpressionMatch match = line.match(entry);
        if (!match.hasMatch())
            continue;
        bool ok = false;
        const qint64 kibibytes = match.captured(1).toLongLong(&ok);
        if (!ok)
            continue;
        const QString entryPath = match.captured(2);
        if (entryPath == path) {
            measurement.bytes = kibibytes * 1024;
            totalFound = true;
        } else if (entryPath.startsWith(prefix)) {
            const QString rest = entryPath.mid(prefix.size());
            if (!rest.contains(QLatin1Char('/')) && rest != QLatin1String(".") && rest != QLatin1String(".."))
                measurement.children.append({ lastSegment(entryPath), entryPath, kibibytes * 1024 });
        }
    }
    std::stable_sort(measurement.children.begin(), measurement.children.end(),
        [](const StorageItem &a, const StorageItem &b) { return a.bytes > b.bytes; });
    measurement.complete = result.exitCode == 0 && totalFound && result.stderr.trimmed().isEmpty();
    measurement.missing = !totalFound && result.stderr.contains(QLatin1String("No such file or directory"));
    return measurement;
}

struct MacosStorageDiagnosticsService::MeasureRun {
    QStringList paths;
    QSet<QString> rulePaths;
    qsizetype next = 0;
    // In the order the measurements finished.
    QList<std::pair<QString, FolderMeasurement>> finished;
    std::function<bool()> isCancelled;

    FolderMeasurement of(const QString &path) const
    {
        for (const auto &[measured, measurement] : finished)
            if (measured == path)
                return measurement;
        return {};
    }
};

MacosStorageDiagnosticsService::MacosStorageDiagnosticsService(
    std::shared_ptr<const DesktopCommandRunner> runner, QString home, AppLocalizations strings, StoragePlatform volumes)
    : _runner(std::move(runner))
    , _home(std::move(home))
    , _strings(std::move(strings))
    , _volumes(std::move(volumes))
{
    if (!_volumes.deviceOf)
        _volumes.deviceOf = StoragePlatform::nativeDeviceOf;
}

QStringList MacosStorageDiagnosticsService::measuredPaths() const
{
    QStringList paths { assetsPath, updatesPath, _home + QStringLiteral("/Library/Developer/CoreSimulator/Devices"),
        simulatorCachesPath, _home + QStringLiteral("/Library/Application Support"),
        _home + QStringLiteral("/Library/Containers"), _home + QStringLiteral("/Library/Group Containers"),
        QStringLiteral("/Library/Application Support"), _home + QStringLiteral("/Library/Logs"),
        QStringLiteral("/private/var/db"), _home + QStringLiteral("/.gradle"),
        _home + QStringLiteral("/Library/Application Support/Claude/vm_bundles"),
        _home + QStringLiteral("/Library/Application Support/Code - Insiders/User") };
    for (const MacosStorageRule &rule : macosStorageRules(_home, _strings))
        for (const QString &path : rule.paths)
            if (!paths.contains(path))
                paths.append(path);
    return paths;
}

int MacosStorageDiagnosticsService::stagedIndex(const QList<StorageDiagnostic> &diagnostics)
{
    return !diagnostics.isEmpty() && diagnostics.first().id == QLatin1String("mac.updateStaging") ? 1 : 0;
}

std::optional<Json> MacosStorageDiagnosticsService::jsonMap(const std::optional<QString> &text)
{
    const std::optional<Json> value = json::parse(text.value_or(QString()).toStdString());
    if (!value || !value->is_object())
        return std::nullopt;
    return value;
}

QCoro::Task<std::optional<DesktopCommandResult>> MacosStorageDiagnosticsService::_command(
    QString executable, QStringList arguments)
{
    std::optional<DesktopCommandResult> answer;
    try {
        // The runner's own limit counts from the start; the wait is bounded as a whole as well.
        DesktopCommandResult result
            = co_await withTimeout(_runner->run(executable, arguments, commandLimit), commandLimit);
        if (result.exitCode == 0)
            answer = std::move(result);
    } catch (...) {
        // Unavailable, timed out or unreadable: no evidence from this command.
    }
    co_return answer;
}

QCoro::Task<std::optional<Json>> MacosStorageDiagnosticsService::_plistCommand(QStringList arguments)
{
    const std::optional<DesktopCommandResult> result
        = co_await _command(systemToolPath(QStringLiteral("diskutil")), arguments);
    if (!result)
        co_return std::nullopt;
    co_return decodePlist(result->stdout);
}

QCoro::Task<FolderMeasurement> MacosStorageDiagnosticsService::measure(QString path)
{
    FolderMeasurement measurement;
    try {
        const QStringList arguments { QStringLiteral("-x"), QStringLiteral("-k"), QStringLiteral("-d"),
            QStringLiteral("1"), path };
        const DesktopCommandResult result = co_await withTimeout(
            _runner->run(systemToolPath(QStringLiteral("du")), arguments, commandLimit), commandLimit);
        measurement = FolderMeasurement::fromDu(path, result);
    } catch (...) {
        // Not started or out of time: the failure value.
    }
    co_return measurement;
}

QCoro::Task<FolderMeasurement> MacosStorageDiagnosticsService::measureOnDataVolume(QString path)
{
    // The devices are compared natively: GNU stat reads "-f" as "of the file system", so the command
    // line of the other platform would report the wrong number.
    const DeviceLookup data = _volumes.deviceOf(_volumes.dataVolume);
    const DeviceLookup target = _volumes.deviceOf(path);
    if (!target.device) {
        FolderMeasurement failure;
        failure.missing = target.error == ENOENT || target.error == ENOTDIR;
        co_return failure;
    }
    if (!data.device)
        co_return FolderMeasurement();
    if (*data.device == *target.device)
        co_return co_await measure(path);
    FolderMeasurement elsewhere;
    elsewhere.complete = true;
    elsewhere.otherVolume = true;
    co_return elsewhere;
}

QCoro::Task<void> MacosStorageDiagnosticsService::_measureWorker(std::shared_ptr<MeasureRun> run)
{
    while (run->next < run->paths.size() && !(run->isCancelled && run->isCancelled())) {
        const QString path = run->paths.at(run->next++);
        const bool onDataVolume = run->rulePaths.contains(path) && !path.startsWith(QLatin1String("/private/"));
        // Not a conditional of two co_awaits: GCC 12 destroys the result of such an expression twice.
        FolderMeasurement measurement;
        if (onDataVolume)
            measurement = co_await measureOnDataVolume(path);
        else
            measurement = co_await measure(path);
        run->finished.append({ path, std::move(measurement) });
    }
}

QList<MacosStorageDiagnosticsService::SimulatorEvidence> MacosStorageDiagnosticsService::simulatorEvidence(
    const Json &devices)
{
    std::optional<int> newest;
    for (const auto &[runtime, list] : devices.items()) {
        const QList<Json> entries = maps(&list);
        const bool anyAvailable = std::any_of(
            entries.begin(), entries.end(), [](const Json &d) { return isBoolean(d, "isAvailable", true); });
        if (!anyAvailable)
            continue;
        if (const auto major = runtimeMajor(json::toQString(runtime)))
            newest = std::max(newest.value_or(*major), *major);
    }
    QList<SimulatorEvidence> records;
    for (const auto &[key, list] : devices.items()) {
        const QString runtime = json::toQString(key);
        for (const Json &device : maps(&list)) {
            const auto udid = text(device, "udid");
            if (!udid || !udidPattern().match(*udid).hasMatch())
                continue;
            std::optional<int> gap;
            const auto major = runtimeMajor(runtime);
            if (newest && major) {
                const auto newestIndex = generationIndex(*newest);
                const auto deviceIndex = generationIndex(*major);
                if (newestIndex && deviceIndex && *newestIndex >= *deviceIndex)
                    gap = *newestIndex - *deviceIndex;
            }
            records.append({ device, gap, runtime });
        }
    }
    return records;
}

StorageAssessmentContext MacosStorageDiagnosticsService::simulatorContext(const QList<SimulatorEvidence> &records)
{
    if (records.isEmpty())
        return {};
    const auto all = [&](auto predicate) { return std::all_of(records.begin(), records.end(), predicate); };
    const auto any = [&](auto predicate) { return std::any_of(records.begin(), records.end(), predicate); };

    QString age = QStringLiteral("recent");
    if (any([](const SimulatorEvidence &r) { return !r.gap; }))
        age = QStringLiteral("unknown");
    else if (all([](const SimulatorEvidence &r) { return *r.gap > 1; }))
        age = QStringLiteral("twoPlus");

    const auto stateOf = [](const SimulatorEvidence &r) { return text(r.device, "state").value_or(QString()); };
    QString state = QStringLiteral("unknown");
    if (any([&](const SimulatorEvidence &r) {
            const QString value = stateOf(r);
            return value == QLatin1String("Booted") || value == QLatin1String("Booting")
                || value == QLatin1String("Shutting Down");
        }))
        state = QStringLiteral("running");
    else if (all([&](const SimulatorEvidence &r) { return stateOf(r) == QLatin1String("Shutdown"); }))
        state = QStringLiteral("stopped");

    QString availability = QStringLiteral("unknown");
    if (all([](const SimulatorEvidence &r) { return isBoolean(r.device, "isAvailable", false); }))
        availability = QStringLiteral("unavailable");
    else if (all([](const SimulatorEvidence &r) { return isBoolean(r.device, "isAvailable", true); }))
        availability = QStringLiteral("available");

    return { { QStringLiteral("age"), age }, { QStringLiteral("state"), state },
        { QStringLiteral("availability"), availability } };
}

QCoro::Task<MacosStorageEvidence> MacosStorageDiagnosticsService::inspect(std::function<bool()> isCancelled)
{
    const auto cancelled = [&isCancelled] { return isCancelled && isCancelled(); };
    MacosStorageEvidence evidence;
    QList<StorageDiagnostic> &diagnostics = evidence.diagnostics;
    if (cancelled()) {
        diagnostics.append(diagnostic(
            QStringLiteral("mac.cancelled"), _strings.storageDiagIncomplete(), _strings.storageDiagCancelled(), true));
        co_return evidence;
    }

    // The five readings run side by side (tasks start at once) and are awaited in turn.
    auto containersTask = _plistCommand({ QStringLiteral("apfs"), QStringLiteral("list"), QStringLiteral("-plist") });
    auto dataSnapshotsTask = _plistCommand(
        { QStringLiteral("apfs"), QStringLiteral("listSnapshots"), dataVolumePath, QStringLiteral("-plist") });
    auto systemSnapshotsTask = _plistCommand(
        { QStringLiteral("apfs"), QStringLiteral("listSnapshots"), QStringLiteral("/"), QStringLiteral("-plist") });
    auto buildTask = _command(systemToolPath(QStringLiteral("sw_vers")), { QStringLiteral("-buildVersion") });
    auto dataInfoTask = _plistCommand({ QStringLiteral("info"), QStringLiteral("-plist"), dataVolumePath });
    const std::optional<Json> containers = co_await std::move(containersTask);
    const std::optional<Json> dataSnapshotsAnswer = co_await std::move(dataSnapshotsTask);
    const std::optional<Json> systemSnapshotsAnswer = co_await std::move(systemSnapshotsTask);
    const std::optional<DesktopCommandResult> build = co_await std::move(buildTask);
    const std::optional<Json> dataInfo = co_await std::move(dataInfoTask);

    const std::optional<QString> runningBuild = build ? std::optional<QString>(build->stdout.trimmed()) : std::nullopt;
    const std::optional<QList<Json>> dataSnapshots = snapshotsOf(dataSnapshotsAnswer);
    const std::optional<QList<Json>> systemSnapshots = snapshotsOf(systemSnapshotsAnswer);
    const bool preparationSnapshot = systemSnapshots
        && std::any_of(systemSnapshots->begin(), systemSnapshots->end(),
            [](const Json &s) { return text(s, "SnapshotName") == preparationSnapshotName; });

    // Local snapshots of the Data volume.
    if (!dataSnapshots) {
        diagnostics.append(diagnostic(QStringLiteral("mac.snapshots"), _strings.storageDiagSnapshotsUnknown(),
            _strings.storageDiagSnapshotsUnknownBody(), true));
    } else if (!dataSnapshots->isEmpty()) {
        diagnostics.append(diagnostic(QStringLiteral("mac.snapshots"), _strings.storageDiagSnapshotsPresent(),
            _strings.storageDiagSnapshotsBody(dataSnapshots->size())));
    } else {
        diagnostics.append(diagnostic(QStringLiteral("mac.snapshots"), _strings.storageDiagSnapshotsNone(),
            _strings.storageDiagSnapshotsNoneBody()));
    }

    // Snapshots of macOS updates on the system volume.
    if (!systemSnapshots) {
        diagnostics.append(diagnostic(QStringLiteral("mac.systemSnapshotsUnknown"),
            _strings.storageDiagSystemSnapshotsUnknown(), _strings.storageDiagSnapshotsUnknownBody(), true));
    } else if (!systemSnapshots->isEmpty()) {
        const auto count = std::count_if(systemSnapshots->begin(), systemSnapshots->end(), [](const Json &s) {
            return text(s, "SnapshotName").value_or(QString()).startsWith(QLatin1String("com.apple.os.update-"));
        });
        if (count > 0) {
            StorageDiagnostic updates = diagnostic(QStringLiteral("mac.updateSnapshots"),
                _strings.storageDiagUpdateSnapshots(), _strings.storageDiagUpdateSnapshotsBody(count));
            updates.action = StorageDiagnosticAction::softwareUpdate;
            diagnostics.append(updates);
        }
    }

    // The APFS container of the Data volume. Kept as a pointer into the list, which the walk of
    // external volumes below skips it by.
    const Json *startupContainer = nullptr;
    const Json *containerList = containers ? member(*containers, "Containers") : nullptr;
    const std::optional<QString> dataDevice = dataInfo ? text(*dataInfo, "DeviceIdentifier") : std::nullopt;
    if (dataDevice && containerList && containerList->is_array()) {
        for (const Json &container : *containerList) {
            const QList<Json> volumes = maps(member(container, "Volumes"));
            if (container.is_object() && std::any_of(volumes.begin(), volumes.end(), [&](const Json &volume) {
                    return text(volume, "DeviceIdentifier") == dataDevice;
                })) {
                startupContainer = &container;
                break;
            }
        }
    }
    if (!startupContainer) {
        diagnostics.append(diagnostic(QStringLiteral("mac.apfsUnknown"), _strings.storageDiagApfsUnknown(),
            _strings.storageDiagApfsUnknownBody(), true));
    } else {
        const auto ceiling = nonNegative(member(*startupContainer, "CapacityCeiling"));
        const auto free = nonNegative(member(*startupContainer, "CapacityFree"));
        if (ceiling && free && *ceiling > 0 && *ceiling >= *free)
            evidence.drives.append({ QStringLiteral("/"), _strings.storageDiagStartupDisk(), *ceiling, *free, true });
        StorageDiagnostic apfs = diagnostic(
            QStringLiteral("mac.apfs"), _strings.storageDiagApfs(), _strings.storageDiagApfsBody(), !ceiling || !free);
        for (const Json &volume : maps(member(*startupContainer, "Volumes"))) {
            const auto inUse = nonNegative(member(volume, "CapacityInUse"));
            if (!inUse)
                continue;
            QStringList roles;
            if (const Json *list = member(volume, "Roles"); list && list->is_array())
                for (const Json &role : *list)
                    if (role.is_string())
                        roles.append(json::toQString(role.get_ref<const std::string &>()));
            const QString name = text(volume, "Name").value_or(text(volume, "DeviceIdentifier").value_or(QString()));
            apfs.items.append({ name + QStringLiteral(" (") + roles.join(QStringLiteral(", ")) + QLatin1Char(')'),
                QString(), *inUse });
        }
        diagnostics.append(apfs);
    }

    // The folder sizes: three workers take the next path in turn.
    auto run = std::make_shared<MeasureRun>();
    run->paths = measuredPaths();
    for (const MacosStorageRule &rule : macosStorageRules(_home, _strings))
        for (const QString &path : rule.paths)
            run->rulePaths.insert(path);
    run->isCancelled = isCancelled;
    {
        auto first = _measureWorker(run);
        auto second = _measureWorker(run);
        auto third = _measureWorker(run);
        co_await std::move(first);
        co_await std::move(second);
        co_await std::move(third);
    }
    if (cancelled()) {
        diagnostics.append(diagnostic(
            QStringLiteral("mac.cancelled"), _strings.storageDiagIncomplete(), _strings.storageDiagCancelled(), true));
        co_return evidence;
    }

    const FolderMeasurement assets = run->of(assetsPath);
    co_await _addStagedUpdate(diagnostics, assets, preparationSnapshot, runningBuild);

    const FolderMeasurement installers = run->of(updatesPath);
    if (installers.hasBytes()) {
        StorageDiagnostic found = diagnostic(QStringLiteral("mac.installers"), _strings.storageDiagInstallers(),
            _strings.storageDiagInstallersBody(), !installers.complete);
        found.bytes = installers.bytes;
        found.items = installers.children;
        found.action = StorageDiagnosticAction::softwareUpdate;
        diagnostics.append(found);
    }

    co_await _addSimulators(diagnostics, *run);

    const FolderMeasurement support = run->of(_home + QStringLiteral("/Library/Application Support"));
    if (support.hasBytes()) {
        StorageDiagnostic found = diagnostic(QStringLiteral("mac.appSupport"), _strings.storageDiagAppSupport(),
            _strings.storageDiagAppSupportBody(), !support.complete);
        found.bytes = support.bytes;
        found.items = support.children.mid(0, 12);
        found.action = StorageDiagnosticAction::storage;
        diagnostics.append(found);
    }

    const FolderMeasurement vmBundles
        = run->of(_home + QStringLiteral("/Library/Application Support/Claude/vm_bundles"));
    if (vmBundles.hasBytes()) {
        StorageDiagnostic found = diagnostic(QStringLiteral("mac.claudeVM"), _strings.storageDiagClaudeVM(),
            _strings.storageDiagClaudeVMBody(), !vmBundles.complete);
        found.bytes = vmBundles.bytes;
        found.items = vmBundles.children;
        diagnostics.append(found);
    }

    const FolderMeasurement editor
        = run->of(_home + QStringLiteral("/Library/Application Support/Code - Insiders/User"));
    if (const auto workspaces = editor.child(QStringLiteral("workspaceStorage")); workspaces && workspaces->bytes > 0) {
        StorageDiagnostic found = diagnostic(QStringLiteral("mac.editorState"), _strings.storageDiagEditorState(),
            _strings.storageDiagEditorStateBody(), !editor.complete);
        found.bytes = workspaces->bytes;
        found.items = { *workspaces };
        diagnostics.append(found);
    }

    const QString gradle = _home + QStringLiteral("/.gradle");
    const std::pair<QString, QString> folders[] = {
        { _home + QStringLiteral("/Library/Containers"), _strings.storageDiagContainers() },
        { _home + QStringLiteral("/Library/Group Containers"), _strings.storageDiagGroupContainers() },
        { QStringLiteral("/Library/Application Support"), _strings.storageDiagSharedSupport() },
        { _home + QStringLiteral("/Library/Logs"), _strings.storageDiagLogs() },
        { QStringLiteral("/private/var/db"), _strings.storageDiagSystemDatabases() },
        { gradle, _strings.storageDiagGradle() },
    };
    for (const auto &[path, title] : folders) {
        const FolderMeasurement folder = run->of(path);
        if (!folder.hasBytes())
            continue;
        StorageDiagnostic found = diagnostic(QStringLiteral("mac.folder.") + path, title,
            path == gradle ? _strings.storageDiagGradleBody() : _strings.storageDiagManagedDataBody(),
            !folder.complete);
        found.bytes = folder.bytes;
        found.items = folder.children.mid(0, 6);
        diagnostics.append(found);
    }

    // The rules, in table order.
    constexpr qint64 mebibyte = 1'048'576;
    for (const MacosStorageRule &rule : macosStorageRules(_home, _strings)) {
        QList<StorageItem> items;
        bool partial = false;
        for (const QString &path : rule.paths) {
            const FolderMeasurement measured = run->of(path);
            if (measured.bytes && *measured.bytes >= mebibyte)
                items.append({ lastSegment(path), path, *measured.bytes });
            if (!measured.complete && !measured.missing)
                partial = true;
        }
        if (items.isEmpty() && !partial)
            continue;
        StorageDiagnostic found = diagnostic(rule.id, rule.title, rule.body, partial);
        if (rule.paths.size() == 1)
            found.bytes = run->of(rule.paths.first()).bytes;
        found.items = items;
        found.action = rule.action;
        diagnostics.append(found);
    }

    QStringList elsewhere;
    QStringList unmeasured;
    for (const auto &[path, measurement] : run->finished) {
        if (measurement.otherVolume)
            elsewhere.append(path);
        if (!measurement.complete && !measurement.missing)
            unmeasured.append(path);
    }
    if (!elsewhere.isEmpty()) {
        diagnostics.append(diagnostic(QStringLiteral("mac.otherVolumes"), _strings.storageDiagOtherVolume(),
            _strings.storageDiagOtherVolumeBody() + QLatin1Char('\n') + elsewhere.join(QLatin1Char('\n'))));
    }

    QList<StorageItem> otherAssets;
    for (const StorageItem &child : assets.children)
        if (child.name != updateChildName && child.name != simulatorRuntimeChildName)
            otherAssets.append(child);
    if (!otherAssets.isEmpty() || !assets.complete) {
        StorageDiagnostic found = diagnostic(QStringLiteral("mac.otherAssets"), _strings.storageDiagOtherAssets(),
            _strings.storageDiagOtherAssetsBody(), !assets.complete);
        found.items = otherAssets.mid(0, 8);
        found.action = StorageDiagnosticAction::storage;
        diagnostics.append(found);
    }

    if (!unmeasured.isEmpty()) {
        diagnostics.append(diagnostic(QStringLiteral("mac.coverage"), _strings.storageDiagIncomplete(),
            _strings.storageDiagIncompleteBody(unmeasured.join(QLatin1Char('\n'))), true));
    }

    co_await _addExternalVolumes(diagnostics, containers, startupContainer, isCancelled);
    co_return evidence;
}

QCoro::Task<void> MacosStorageDiagnosticsService::_addStagedUpdate(QList<StorageDiagnostic> &diagnostics,
    const FolderMeasurement &assets, bool preparationSnapshot, std::optional<QString> runningBuild)
{
    const std::optional<StorageItem> update = assets.child(updateChildName);
    if (!update && !preparationSnapshot)
        co_return;
    std::optional<QString> targetVersion;
    std::optional<QString> targetBuild;
    if (update) {
        const FolderMeasurement staged = co_await measure(update->path);
        for (const StorageItem &asset : staged.children.mid(0, 8)) {
            if (!asset.path.endsWith(QLatin1String(".asset")))
                continue;
            const QStringList arguments { QStringLiteral("-extract"), QStringLiteral("MobileAssetProperties"),
                QStringLiteral("json"), QStringLiteral("-o"), QStringLiteral("-"),
                asset.path + QStringLiteral("/Info.plist") };
            const std::optional<DesktopCommandResult> info
                = co_await _command(systemToolPath(QStringLiteral("plutil")), arguments);
            const std::optional<Json> properties = jsonMap(info ? std::optional<QString>(info->stdout) : std::nullopt);
            if (!properties)
                continue;
            const auto assetBuild = text(*properties, "Build");
            const auto version = text(*properties, "OSVersion");
            if (!assetBuild || !version || assetBuild == runningBuild)
                continue;
            targetBuild = assetBuild;
            targetVersion = version;
            break;
        }
    }
    const bool prepared = preparationSnapshot && targetBuild && runningBuild;
    StorageDiagnostic staging = prepared
        ? diagnostic(QStringLiteral("mac.updateStaging"), _strings.storageDiagUpdatePrepared(),
            _strings.storageDiagUpdatePreparedBody(*targetVersion, *targetBuild, *runningBuild))
        : diagnostic(QStringLiteral("mac.updateStaging"), _strings.storageDiagUpdateAssets(),
            _strings.storageDiagUpdateAssetsBody());
    if (update) {
        staging.bytes = update->bytes;
        staging.items = { *update };
    }
    staging.action = StorageDiagnosticAction::softwareUpdate;
    staging.isPartial = !assets.complete;
    diagnostics.prepend(staging);
}

QCoro::Task<void> MacosStorageDiagnosticsService::_addSimulators(
    QList<StorageDiagnostic> &diagnostics, const MeasureRun &run)
{
    const QString devicesPath = _home + QStringLiteral("/Library/Developer/CoreSimulator/Devices");
    const FolderMeasurement assets = run.of(assetsPath);
    const FolderMeasurement devices = run.of(devicesPath);
    const FolderMeasurement caches = run.of(simulatorCachesPath);
    QList<StorageItem> items;
    if (const auto runtimes = assets.child(simulatorRuntimeChildName))
        items.append(*runtimes);
    if (devices.bytes)
        items.append({ _strings.storageDiagSimulatorDevices(), devicesPath, *devices.bytes });
    if (caches.bytes)
        items.append({ _strings.storageDiagSimulatorCaches(), simulatorCachesPath, *caches.bytes });
    items.removeIf([](const StorageItem &item) { return item.bytes <= 0; });
    if (items.isEmpty())
        co_return;

    StorageDiagnostic simulators = diagnostic(QStringLiteral("mac.simulators"), _strings.storageDiagSimulators(),
        _strings.storageDiagSimulatorsBody(), !(assets.complete && devices.complete && caches.complete));
    simulators.items = items;
    simulators.action = StorageDiagnosticAction::simulators;
    diagnostics.append(simulators);

    const auto unknown = [&] {
        diagnostics.append(diagnostic(QStringLiteral("mac.simulatorsUnknown"), _strings.storageDiagSimulatorUnknown(),
            _strings.storageDiagSimulatorUnknownBody(), true));
    };
    const QStringList developerArguments { QStringLiteral("-p") };
    const std::optional<DesktopCommandResult> developer
        = co_await _command(systemToolPath(QStringLiteral("xcode-select")), developerArguments);
    if (!developer || developer->stdout.trimmed().isEmpty()) {
        unknown();
        co_return;
    }
    const QStringList listArguments { QStringLiteral("simctl"), QStringLiteral("list"), QStringLiteral("devices"),
        QStringLiteral("--json") };
    const std::optional<DesktopCommandResult> listing
        = co_await _command(systemToolPath(QStringLiteral("xcrun")), listArguments);
    const std::optional<Json> inventory = jsonMap(listing ? std::optional<QString>(listing->stdout) : std::nullopt);
    const Json *deviceMap = inventory ? member(*inventory, "devices") : nullptr;
    if (!deviceMap || !deviceMap->is_object()) {
        unknown();
        co_return;
    }
    const QList<SimulatorEvidence> records = simulatorEvidence(*deviceMap);
    const auto measuredChild = [&](const QString &folder) -> std::optional<StorageItem> {
        for (const StorageItem &child : devices.children)
            if (child.path == folder)
                return child;
        return std::nullopt;
    };

    // Devices whose runtime is gone.
    QList<StorageItem> unavailable;
    int counted = 0;
    bool unmeasured = false;
    for (const auto &[runtime, list] : deviceMap->items()) {
        for (const Json &device : maps(&list)) {
            const auto udid = text(device, "udid");
            if (!isBoolean(device, "isAvailable", false) || !udid || !udidPattern().match(*udid).hasMatch())
                continue;
            ++counted;
            const QString folder = devicesPath + QLatin1Char('/') + *udid;
            if (const auto child = measuredChild(folder)) {
                unavailable.append(
                    { text(device, "name").value_or(*udid) + QStringLiteral(" (") + *udid + QLatin1Char(')'), folder,
                        child->bytes });
            } else {
                unmeasured = true;
            }
        }
    }
    if (counted > 0) {
        QList<SimulatorEvidence> gone;
        for (const SimulatorEvidence &record : records)
            if (isBoolean(record.device, "isAvailable", false))
                gone.append(record);
        StorageDiagnostic found
            = diagnostic(QStringLiteral("mac.unavailableSimulators"), _strings.storageDiagUnavailable(),
                _strings.storageDiagUnavailableBody(counted), unmeasured || !devices.complete);
        found.bytes = sumOf(unavailable);
        found.items = unavailable;
        found.action = StorageDiagnosticAction::simulators;
        found.assessmentContext = simulatorContext(gone);
        diagnostics.insert(stagedIndex(diagnostics), found);
    }

    // Available devices at least two generations behind the newest runtime.
    QList<SimulatorEvidence> old;
    for (const SimulatorEvidence &record : records)
        if (isBoolean(record.device, "isAvailable", true) && record.gap && *record.gap >= 2)
            old.append(record);
    if (!old.isEmpty()) {
        QList<StorageItem> oldItems;
        bool allFound = true;
        for (const SimulatorEvidence &record : old) {
            const QString folder = devicesPath + QLatin1Char('/') + text(record.device, "udid").value_or(QString());
            if (const auto child = measuredChild(folder))
                oldItems.append({ text(record.device, "name").value_or(QStringLiteral("Simulator"))
                        + QStringLiteral(" (") + record.runtime + QLatin1Char(')'),
                    folder, child->bytes });
            else
                allFound = false;
        }
        StorageDiagnostic found = diagnostic(QStringLiteral("mac.oldSimulators"), _strings.storageDiagOldSimulators(),
            _strings.storageDiagOldSimulatorsBody(), !(devices.complete && allFound));
        found.bytes = sumOf(oldItems);
        found.items = oldItems;
        found.action = StorageDiagnosticAction::simulators;
        found.assessmentContext = simulatorContext(old);
        diagnostics.append(found);
    }
}

QCoro::Task<void> MacosStorageDiagnosticsService::_addExternalVolumes(QList<StorageDiagnostic> &diagnostics,
    const std::optional<Json> &containers, const Json *startupContainer, const std::function<bool()> &isCancelled)
{
    static const QRegularExpression deviceIdentifier(QStringLiteral(R"(\Adisk[0-9]+s[0-9]+\z)"));
    constexpr int informationLimit = 8;
    const Json *list = containers ? member(*containers, "Containers") : nullptr;
    if (!list || !list->is_array())
        co_return;
    int informationRuns = 0;
    for (const Json &container : *list) {
        if (&container == startupContainer || !container.is_object())
            continue;
        const auto free = nonNegative(member(container, "CapacityFree"));
        if (!free)
            continue;
        const QList<Json> volumes = maps(member(container, "Volumes"));
        for (const Json &volume : volumes.mid(0, 8)) {
            if ((isCancelled && isCancelled()) || informationRuns >= informationLimit)
                co_return;
            // Only a plain identifier reaches the command line.
            const auto identifier = text(volume, "DeviceIdentifier");
            if (!identifier || !deviceIdentifier.match(*identifier).hasMatch())
                continue;
            const Json *roles = member(volume, "Roles");
            if (roles && !(roles->is_array() && roles->empty()) && !roles->is_null())
                continue;
            ++informationRuns;
            const QStringList arguments { QStringLiteral("info"), QStringLiteral("-plist"), *identifier };
            const std::optional<Json> info = co_await _plistCommand(arguments);
            if (!info || !isBoolean(*info, "Internal", false) || !isBoolean(*info, "Writable", true)
                || text(*info, "FilesystemType") != QLatin1String("apfs"))
                continue;
            const auto mountPoint = text(*info, "MountPoint");
            if (!mountPoint || !mountPoint->startsWith(QLatin1String("/Volumes/")))
                continue;
            StorageDiagnostic found
                = diagnostic(QStringLiteral("mac.external.") + text(*info, "APFSVolumeUUID").value_or(*mountPoint),
                    _strings.storageDiagExternal(text(*info, "Name").value_or(*mountPoint)),
                    _strings.storageDiagExternalBody(formatBytes(*free, _strings)));
            found.action = StorageDiagnosticAction::externalApps;
            diagnostics.append(found);
        }
    }
}

} // namespace lagwarden
