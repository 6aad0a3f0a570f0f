#include "state/settings/support_controller.h"

#include <QFileInfo>
#include <QPointer>

#include "services/support/app_telemetry_service.h"
#include "state/app_controller.h"

namespace lagwarden {

SupportController::SupportController(SupportServices services, QObject *parent)
    : QObject(parent)
    , _services(std::move(services))
{
}

SupportController::~SupportController() = default;

void SupportController::reportOn(const AppController &app)
{
    _app = &app;
}

QCoro::Task<std::optional<QString>> SupportController::exportSupportBundle()
{
    // The error to report goes into the bundle and off the screen.
    const QString reported = _app ? _app->lastError().value_or(QString()) : QString();
    Q_EMIT lastErrorSet(std::nullopt);
    try {
        const SupportBundle bundle
            = _services.supportBundles->write(_app ? _app->supportBundleInputs(reported) : SupportBundleInputs {});
        _supportBundlePath = bundle.path;
    } catch (...) {
        Q_EMIT lastErrorSet(ReportedError::from(std::current_exception()).message);
        co_return std::nullopt;
    }
    Q_EMIT changed();
    // A copy: QCoro 0.8 moves from a member named in co_return.
    co_return std::optional<QString>(*_supportBundlePath);
}

QCoro::Task<std::optional<QString>> SupportController::uploadSupportBundle()
{
    _lastUploadError.reset();
    if (!_supportBundlePath) {
        Q_EMIT lastErrorSet(QStringLiteral("There is no support bundle to send yet."));
        co_return std::nullopt;
    }
    QPointer<SupportController> self(this);
    Q_EMIT lastErrorSet(std::nullopt);
    std::optional<QString> reference;
    std::exception_ptr failure;
    std::optional<SupportUploadError> error;
    try {
        reference = co_await _services.supportUploader->upload(*_supportBundlePath);
    } catch (const SupportBundleUploadException &refused) {
        failure = std::current_exception();
        error = SupportUploadError { refused.failure(), refused.status() };
    } catch (...) {
        failure = std::current_exception();
        error = SupportUploadError {};
    }
    if (!self)
        co_return reference;
    _lastUploadError = error;
    if (failure)
        Q_EMIT lastErrorSet(ReportedError::from(failure).message);
    Q_EMIT changed();
    co_return reference;
}

void SupportController::forgetSupportBundle()
{
    // The bundles are written beside the exported reports, which stay; only one of an earlier version,
    // kept in the data folder, went.
    if (_supportBundlePath && !QFileInfo::exists(*_supportBundlePath))
        _supportBundlePath.reset();
    Q_EMIT changed();
}

bool SupportController::openSupportBundleFolder() const
{
    if (!_supportBundlePath || !_services.openUrl)
        return false;
    return _services.openUrl(QUrl::fromLocalFile(QFileInfo(*_supportBundlePath).absolutePath()));
}

QCoro::Task<void> SupportController::recordFeedbackEvent(QString event, QString screen)
{
    if (AppTelemetryService *telemetry = _services.telemetry) {
        Json properties { { "screen", screen.toStdString() } };
        co_await telemetry->event(std::move(event), std::move(properties));
    }
}

} // namespace lagwarden
