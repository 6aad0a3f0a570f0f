#include "state/fix/adaptive_traffic_controller.h"

#include <algorithm>

#include "core/atomic_file.h"
#include "core/clock.h"
#include "models/app/json_read_error.h"
#include "services/fix/windows_traffic_policy_service.h"

namespace lagwarden {

namespace {

const char *const reportUnreadable = "The saved session comparison could not be read.";
const char *const settingsUnreadable
    = "Saved adaptive settings or recovery records could not be read. No traffic settings were changed.";
const char *const reportNotSaved = "The session comparison could not be saved locally.";

// A file that is there but cannot be taken in; the message is for logs only.
class UnreadableRecord : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

UsageProfile requiredProfile(const Json &object, const char *key)
{
    const auto name = json::readString(object, key);
    const std::optional<UsageProfile> profile = name ? parse<UsageProfile>(*name) : std::nullopt;
    if (!profile)
        throw UnreadableRecord(std::string("\"") + key + "\" names no profile");
    return *profile;
}

// The first 12 entries of a list of {method, result}; anything but a list is empty.
QList<UsageMeasurement> readMeasurements(const Json &document, const char *key)
{
    QList<UsageMeasurement> measurements;
    const Json *list = json::readArray(document, key);
    if (!list)
        return measurements;
    for (const Json &entry : *list) {
        if (measurements.size() == AdaptiveTrafficController::maxMeasurements)
            break;
        const Json *result = json::readObject(entry, "result");
        const auto method = json::readString(entry, "method");
        if (!result || !method)
            throw UnreadableRecord("a measurement lacks its result or method");
        measurements.append(UsageMeasurement { ConnectionTestResult::fromJson(*result), *method });
    }
    return measurements;
}

Json measurementsJson(const QList<UsageMeasurement> &measurements)
{
    Json list = Json::array();
    for (const UsageMeasurement &measurement : measurements)
        list.push_back(
            Json { { "method", json::string(measurement.method) }, { "result", measurement.result.toJson() } });
    return list;
}

} // namespace

QString UsageMeasurement::key() const
{
    return method + QLatin1Char('|') + formatIsoLocal(result.timestamp);
}

AdaptiveTrafficController::AdaptiveTrafficController(AppDirectories directories, const Clock &clock,
    std::unique_ptr<WindowsTrafficPolicyService> policies, QObject *parent)
    : QObject(parent)
    , _directories(std::move(directories))
    , _policies(std::move(policies))
    , _reportFile(_directories.lagwardenFile(reportName), clock)
{
    // Both save chains start as already complete.
    _lastPreferencesSave.set();
    _lastReportSave.set();
}

AdaptiveTrafficController::~AdaptiveTrafficController() = default;

void AdaptiveTrafficController::setError(QString text)
{
    _error = std::move(text);
    Q_EMIT changed();
}

QString AdaptiveTrafficController::_path(const QString &name) const
{
    // The folder is made whenever a path is worked out, as the other platform's stores do.
    try {
        ensureFolder(_directories.lagwardenFolder());
    } catch (const StoreError &) {
        // Reading then finds no file, and a write reports its own failure.
    }
    return _directories.lagwardenFile(name);
}

QCoro::Task<void> AdaptiveTrafficController::load()
{
    if (!_load) {
        Completion<void> done;
        _load = done;
        detach(_runLoad(QPointer<AdaptiveTrafficController>(this), done), QStringLiteral("adaptive traffic load"));
    }
    return _load->wait();
}

QCoro::Task<void> AdaptiveTrafficController::_runLoad(QPointer<AdaptiveTrafficController> self, Completion<void> done)
{
    self->_loadReport();
    Q_EMIT self->changed();
    self->_loadPreferences();
    co_await self->_readJournal();
    if (!self) {
        done.set();
        co_return;
    }
    self->_loadDone = true;
    Q_EMIT self->changed();
    // What was recorded while the saved record was being read joins it now, in the order it came.
    std::vector<HeldRecord> held = std::exchange(self->_held, {});
    for (HeldRecord &record : held)
        self->_record(std::move(record));
    done.set();
}

void AdaptiveTrafficController::_loadReport()
{
    if (!_baseline.isEmpty() || !_during.isEmpty())
        return;
    const JsonFileRead read = _reportFile.read();
    if (read.status == FileReadStatus::missing)
        return;
    if (read.status != FileReadStatus::ok || !read.value.is_object()) {
        _reportFile.keepAsideBeforeWrite();
        _error = QString::fromLatin1(reportUnreadable);
        return;
    }
    const Json &document = read.value;
    if (json::readInt(document, "version") != 1) {
        // A newer format is not ours to read, and not ours to destroy either.
        _reportFile.keepAsideBeforeWrite();
        return;
    }
    try {
        const auto appliedAt = json::readString(document, "appliedAt");
        _appliedAt = appliedAt ? parseIsoTime(*appliedAt) : std::nullopt;
        if (document.contains("gameName") && !document.at("gameName").is_null()) {
            const auto gameName = json::readString(document, "gameName");
            if (!gameName)
                throw UnreadableRecord("\"gameName\" is not a text");
            _gameName = gameName;
        } else {
            _gameName.reset();
        }
        _sessionProfile = requiredProfile(document, "profile");
        _baseline = readMeasurements(document, "baseline");
        _during = readMeasurements(document, "during");
    } catch (const std::exception &) {
        // UnreadableRecord or a result's JsonReadError: what was set so far stays.
        _reportFile.keepAsideBeforeWrite();
        _error = QString::fromLatin1(reportUnreadable);
    }
    for (const QList<UsageMeasurement> *list : { &_baseline, &_during }) {
        for (const UsageMeasurement &measurement : *list)
            _rememberKey(measurement.key(), measurement.result.timestamp);
    }
}

void AdaptiveTrafficController::_loadPreferences()
{
    if (_preferencesChanged)
        return;
    const JsonFileRead read = readJsonFile(_path(preferencesName));
    if (read.status == FileReadStatus::missing)
        return;
    try {
        if (read.status != FileReadStatus::ok || !read.value.is_object())
            throw UnreadableRecord("the preferences do not read");
        const Json &document = read.value;
        if (json::readInt(document, "version") != 1)
            throw UnreadableRecord("Unsupported adaptive settings");
        _automatic = json::readBool(document, "automatic") == true;
        _markPriority = json::readBool(document, "markPriority") != false;
        _recognizeGames = json::readBool(document, "recognizeGames") != false;
        _limitBackgroundUploads = json::readBool(document, "limitBackgroundUploads") == true;
        const auto limit = json::readInt(document, "uploadLimitMbps");
        _uploadLimitMbps = limit && *limit >= 1 && *limit <= 1000 ? int(*limit) : 5;
        _selected = requiredProfile(document, "selected");
        const Json *rules = json::readArray(document, "rules");
        if (!rules)
            throw UnreadableRecord("\"rules\" is not a list");
        QList<ApplicationTrafficRule> decoded;
        for (const Json &entry : *rules) {
            if (decoded.size() == maxRules)
                break;
            const auto executable = json::readString(entry, "executable");
            if (!executable)
                throw UnreadableRecord("a rule has no executable");
            ApplicationTrafficRule rule;
            rule.executable = validateApplication(*executable);
            rule.profile = requiredProfile(entry, "profile");
            rule.enabled = json::readBool(entry, "enabled") == true;
            decoded.append(rule);
        }
        _rules = std::move(decoded);
    } catch (const std::exception &) {
        _error = QString::fromLatin1(settingsUnreadable);
    }
}

QCoro::Task<void> AdaptiveTrafficController::_readJournal()
{
    QPointer<AdaptiveTrafficController> self(this);
    // Read even when the preferences failed: a journal of applied policies must stop recording whatever
    // became of the preferences.
    std::optional<bool> pending;
    try {
        const QList<OwnedTrafficPolicy> policies = co_await _policies->pendingRecovery();
        pending = !policies.isEmpty();
    } catch (const std::exception &) {
    }
    if (!self)
        co_return;
    if (pending)
        _recoveryPending = *pending;
    else
        _error = QString::fromLatin1(settingsUnreadable);
}

void AdaptiveTrafficController::record(
    ConnectionTestResult result, QString method, bool countsAsBaseline, bool beginNewBaseline)
{
    HeldRecord held { std::move(result), std::move(method), countsAsBaseline, beginNewBaseline };
    if (!_loadDone) {
        _held.push_back(std::move(held));
        detach(load(), QStringLiteral("adaptive traffic load"));
        return;
    }
    _record(std::move(held));
}

void AdaptiveTrafficController::_record(HeldRecord held)
{
    const bool baselineNow = held.countsAsBaseline && !_active && !_recoveryPending;
    if (held.beginNewBaseline && baselineNow && _appliedAt) {
        _baseline.clear();
        _during.clear();
        _appliedAt.reset();
        _gameName.reset();
    }
    UsageMeasurement measurement { std::move(held.result), std::move(held.method) };
    const QString key = measurement.key();
    if (_keys.contains(key))
        return;
    const Instant at = measurement.result.timestamp;
    if (baselineNow && !_appliedAt) {
        _baseline.append(std::move(measurement));
        std::stable_sort(_baseline.begin(), _baseline.end(), [](const UsageMeasurement &a, const UsageMeasurement &b) {
            return a.result.timestamp < b.result.timestamp;
        });
        if (_baseline.size() > maxMeasurements)
            _baseline.removeFirst();
    } else if (_active && !_stopping && _appliedAt && at >= _appliedAt->instant) {
        _during.append(std::move(measurement));
        if (_during.size() > maxMeasurements)
            _during.removeFirst();
    } else {
        return;
    }
    _rememberKey(key, at);
    _queueReportSave();
    Q_EMIT changed();
}

void AdaptiveTrafficController::_rememberKey(const QString &key, Instant at)
{
    if (_keys.contains(key))
        return;
    _keys.insert(key, at);
    _keyOrder.append(key);
    while (_keyOrder.size() > maxRecordedKeys)
        _keys.remove(_keyOrder.takeFirst());
}

void AdaptiveTrafficController::_queueReportSave()
{
    // The document of this moment, whenever the write runs.
    Json document { { "version", 1 },
        { "appliedAt", _appliedAt ? json::string(formatIso(_appliedAt->instant, _appliedAt->zone)) : Json(nullptr) },
        { "profile", json::string(nameOf(_sessionProfile)) },
        { "gameName", _gameName ? json::string(*_gameName) : Json(nullptr) },
        { "baseline", measurementsJson(_baseline) }, { "during", measurementsJson(_during) } };
    Completion<void> done;
    _lastReportSave = done;
    // Rather no record than the loss of the one that is there: a file that cannot be kept aside is not
    // written over, and the write fails.
    detach(
        _writeReport(QPointer<AdaptiveTrafficController>(this), _reportFile.writeOrThrow(json::dump(document)), done),
        QStringLiteral("adaptive traffic save"));
}

QCoro::Task<void> AdaptiveTrafficController::_writeReport(
    QPointer<AdaptiveTrafficController> self, QCoro::Task<void> write, Completion<void> done)
{
    bool failed = false;
    try {
        co_await std::move(write);
    } catch (const StoreError &) {
        failed = true;
    }
    // Said before the save counts as ended, so that whoever awaited it finds the failure.
    if (failed && self) {
        self->_error = QString::fromLatin1(reportNotSaved);
        Q_EMIT self->changed();
    }
    done.set();
}

QCoro::Task<bool> AdaptiveTrafficController::clearRecord()
{
    QPointer<AdaptiveTrafficController> self(this);
    if (_load && !_loadDone) {
        co_await _load->wait();
        if (!self)
            co_return false;
    }
    _baseline.clear();
    _during.clear();
    _held.clear();
    _keys.clear();
    _keyOrder.clear();
    _appliedAt.reset();
    _gameName.reset();
    Q_EMIT changed();
    bool cleared = true;
    try {
        // Nothing is left in the file that a later write could destroy.
        co_await _reportFile.removeOrThrow();
    } catch (const StoreError &) {
        cleared = false;
    }
    co_return cleared;
}

QCoro::Task<void> AdaptiveTrafficController::flushPreferences()
{
    QPointer<AdaptiveTrafficController> self(this);
    if (_load && !_loadDone) {
        co_await _load->wait();
        if (!self)
            co_return;
    }
    const Completion<void> preferences = _lastPreferencesSave;
    const Completion<void> report = _lastReportSave;
    co_await preferences.wait();
    co_await report.wait();
}

} // namespace lagwarden
