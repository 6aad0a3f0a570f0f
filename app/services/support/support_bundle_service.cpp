#include "services/support/support_bundle_service.h"

#include <cstring>

#include <QDir>
#include <QLocale>
#include <QSysInfo>
#include <QThread>

#include "core/atomic_file.h"
#include "core/clock.h"

namespace lagwarden {

SupportBundlePlatform SupportBundlePlatform::forThisProcess()
{
    return { QSysInfo::productVersion(), QLocale::system().name(), std::max(1, QThread::idealThreadCount()) };
}

SupportBundleService::SupportBundleService(
    AppDirectories directories, const Clock &clock, TelemetryRedactor redactor, SupportBundlePlatform platform)
    : _directories(std::move(directories))
    , _clock(clock)
    , _redactor(std::move(redactor))
    , _platform(std::move(platform))
{
}

Json SupportBundleService::_bundle(const SupportBundleInputs &inputs, Instant now) const
{
    Json operations = Json::array();
    for (size_t i = 0; i < inputs.operations.size() && i < size_t(operationLimit); ++i)
        operations.push_back(_redactor.redactValue(inputs.operations[i]));
    Json results = Json::array();
    for (size_t i = 0; i < inputs.results.size() && i < size_t(resultLimit); ++i)
        results.push_back(_redactor.redactValue(inputs.results[i]));
    return Json { { "generatedAt", formatIsoUtc(now, IsoFraction::millisecondsOrMicroseconds).toStdString() },
        { "schema", 1 },
        { "app",
            Json { { "version", inputs.version.toStdString() }, { "buildNumber", inputs.buildNumber.toStdString() },
                { "architecture", "universal" }, { "systemWritesEnabled", true },
                { "diagnosticsEnabled", inputs.diagnosticsEnabled },
                // The bundle never says which installation it came from.
                { "installationId", nullptr } } },
        { "platform",
            Json { { "operatingSystem", "macos" }, { "version", _platform.version.toStdString() },
                { "locale", _platform.locale.toStdString() },
                { "numberOfProcessors", _platform.numberOfProcessors } } },
        { "lastError", _redactor.redact(inputs.lastError).toStdString() },
        { "settings", _redactor.redactValue(inputs.settings) }, { "operations", std::move(operations) },
        { "recentResults", std::move(results) } };
}

SupportBundle SupportBundleService::write(const SupportBundleInputs &inputs) const
{
    const Instant now = _clock.now();
    // Colons and full stops make poor file names on the desktops the bundle is mailed from.
    QString stamp = formatIsoUtc(now, IsoFraction::microseconds);
    stamp.replace(QLatin1Char(':'), QLatin1Char('-')).replace(QLatin1Char('.'), QLatin1Char('-'));
    // Beside the reports the user exports: a file for the user to attach, not one of the program's records.
    const QString path = QDir(_directories.downloads())
                             .filePath(QStringLiteral("lagwarden-support-") + stamp + QStringLiteral(".json"));
    try {
        // The temporary file goes again when the write or the rename fails.
        writeFileAtomically(path, json::dump(_bundle(inputs, now), 2));
    } catch (const StoreError &failure) {
        const QString reason = failure.errorNumber() != 0 ? QString::fromLocal8Bit(std::strerror(failure.errorNumber()))
                                                          : QString::fromUtf8(failure.what());
        throw SupportBundleException(QStringLiteral("Could not write the support bundle: ") + reason);
    }
    return SupportBundle { path };
}

} // namespace lagwarden
