#include "services/support/app_telemetry_service.h"

#include <cxxabi.h>

#include <QDateTime>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSysInfo>
#include <QUrl>

#include "core/async.h"
#include "core/build_settings.h"
#include "core/clock.h"
#include "models/app/build_info.h"
#include "models/app/desktop_capabilities.h"
#include "services/account/desktop_billing_identity_store.h"
#include "services/account/service_exchange.h"
#include "services/settings/telemetry_preference_store.h"

namespace lagwarden {

namespace {

QString typeName(const std::type_info *type)
{
    if (!type)
        return QStringLiteral("unknown");
    int status = 0;
    char *demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && demangled ? demangled : type->name());
    std::free(demangled);
    // The project's own types are named as they are written in it.
    static const QString ownNamespace = QStringLiteral("lagwarden::");
    if (name.startsWith(ownNamespace))
        name.remove(0, ownNamespace.size());
    return name;
}

// Ends when the reply has finished or has been deleted (its manager went away), whichever comes first.
QCoro::Task<void> finishedOrGone(QPointer<QNetworkReply> reply)
{
    if (!reply || reply->isFinished())
        co_return;
    Completion<void> done;
    QObject::connect(reply, &QNetworkReply::finished, [done]() mutable { done.set(); });
    QObject::connect(reply, &QObject::destroyed, [done]() mutable { done.set(); });
    co_await done.wait();
}

} // namespace

QCoro::Task<void> sendTelemetryEvent(AppTelemetryService *telemetry, QString name, Json properties)
{
    if (telemetry)
        co_await telemetry->event(std::move(name), std::move(properties));
}

QCoro::Task<void> sendOperationError(AppTelemetryService *telemetry, std::exception_ptr error, QString operation)
{
    if (!telemetry)
        co_return;
    Json context { { "operation", operation.toStdString() } };
    co_await telemetry->error(ReportedError::from(error), std::nullopt, false, std::move(context));
}

ReportedError ReportedError::from(const std::exception &error)
{
    return ReportedError { typeName(&typeid(error)), QString::fromUtf8(error.what()) };
}

ReportedError ReportedError::from(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return from(e);
    } catch (...) {
        return ReportedError { typeName(abi::__cxa_current_exception_type()), QString() };
    }
}

HttpAppTelemetryService::HttpAppTelemetryService(std::shared_ptr<QNetworkAccessManager> network,
    const QString &serviceBaseUrl, QString appKey, std::shared_ptr<DesktopBillingIdentityStore> identityStore,
    std::shared_ptr<TelemetryPreferenceStore> preferenceStore, const Clock &clock, TelemetryRedactor redactor,
    std::chrono::milliseconds timeLimit, QObject *parent)
    : AppTelemetryService(parent)
    , _configured(!serviceBaseUrl.isEmpty() && isValidAppKey(appKey))
    , _endpoint(stripOneTrailingSlash(serviceBaseUrl) + QStringLiteral("/api/telemetry/ingest"))
    , _appKey(std::move(appKey))
    , _identityStore(std::move(identityStore))
    , _preferenceStore(std::move(preferenceStore))
    , _clock(clock)
    , _redactor(std::move(redactor))
    , _timeLimit(timeLimit)
    , _network(std::move(network))
    , _replies(new ClientReplies(this))
    , _sessionId(generateUuidV4())
{
}

HttpAppTelemetryService::~HttpAppTelemetryService() = default;

std::shared_ptr<TelemetryPreferenceStore> HttpAppTelemetryService::defaultPreferenceStore(
    const AppDirectories &directories, const Clock &clock)
{
    return std::make_shared<FileTelemetryPreferenceStore>(
        directories, QStringLiteral("telemetry-preference.json"), true, clock);
}

Json HttpAppTelemetryService::_eventRecord(
    const QString &name, const Json &properties, TelemetrySeverity severity) const
{
    return Json {
        { "name", name.toStdString() },
        { "severity", std::string(asciiNameOf(severity)) },
        { "sessionId", _sessionId.toStdString() },
        { "occurredAt", formatIsoUtc(_clock.now()).toStdString() },
        { "properties", _redactor.redactMetadata(properties) },
    };
}

QCoro::Task<void> HttpAppTelemetryService::event(QString name, Json properties, TelemetrySeverity severity)
{
    // Redacted and stamped now, before the switch is asked: the report is what happened at the call.
    Json events = Json::array();
    events.push_back(_eventRecord(name, properties, severity));
    Json noErrors = Json::array();
    co_await _send(std::move(events), std::move(noErrors));
}

QCoro::Task<bool> HttpAppTelemetryService::deliverEvent(QString name, Json properties, TelemetrySeverity severity)
{
    Json events = Json::array();
    events.push_back(_eventRecord(name, properties, severity));
    Json noErrors = Json::array();
    co_return co_await _send(std::move(events), std::move(noErrors));
}

QCoro::Task<void> HttpAppTelemetryService::error(
    ReportedError error, std::optional<QString> stackTrace, bool fatal, Json context)
{
    Json record {
        { "type", error.type.toStdString() },
        { "message", _redactor.redact(error.message).toStdString() },
        { "stackTrace", stackTrace ? Json(_redactor.redact(*stackTrace).toStdString()) : Json(nullptr) },
        { "fatal", fatal },
        { "sessionId", _sessionId.toStdString() },
        { "occurredAt", formatIsoUtc(_clock.now()).toStdString() },
        { "context", _redactor.redactMetadata(context) },
    };
    Json errors = Json::array();
    errors.push_back(std::move(record));
    Json noEvents = Json::array();
    co_await _send(std::move(noEvents), std::move(errors));
}

QCoro::Task<bool> HttpAppTelemetryService::isEnabled()
{
    const auto preferences = _preferenceStore; // the store outlives this service's frame if need be
    co_return co_await preferences->isEnabled();
}

QCoro::Task<void> HttpAppTelemetryService::setEnabled(bool enabled)
{
    const auto preferences = _preferenceStore;
    co_await preferences->setEnabled(enabled);
}

Json HttpAppTelemetryService::_deviceRecord() const
{
    return Json {
        { "platform", "macos" },
        { "platformVersion", QSysInfo::prettyProductName().toStdString() },
        { "architecture", "universal" },
        { "appVersion", BuildInfo::version().toStdString() },
        { "buildNumber", BuildInfo::buildNumber().toStdString() },
        { "locale", QLocale::system().name().toStdString() },
        { "timezone", _clock.now().toDateTimeLocal().timeZoneAbbreviation().toStdString() },
        // Exactly "1": "true" or "yes" do not mark a run as internal.
        { "internal", qEnvironmentVariable("LAGWARDEN_INTERNAL") == QLatin1String("1") },
        { "capabilities", DesktopCapabilities::macos().toTelemetry() },
        { "state", Json { { "sessionId", _sessionId.toStdString() } } },
    };
}

QCoro::Task<bool> HttpAppTelemetryService::_send(Json events, Json errors)
{
    QPointer<HttpAppTelemetryService> self(this);
    // Held by this frame: the stores must outlive a wait even if the service goes away during it.
    const auto preferences = _preferenceStore;
    const auto identityStore = _identityStore;
    try {
        const bool enabled = co_await preferences->isEnabled();
        // Switched off, or a build that is not configured: no identity is loaded or created, nothing is sent.
        if (!self || !enabled || !_configured)
            co_return false;
        if (!_identity) {
            const DesktopBillingIdentity identity = co_await identityStore->loadOrCreate();
            if (!self)
                co_return false;
            _identity = identity;
        }

        QNetworkRequest request { QUrl(_endpoint) };
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        applyRequestHeaders(request, _identity->requestHeaders());
        setAppKeyHeader(request, _appKey);
        request.setRawHeader(QByteArrayLiteral("content-type"), QByteArrayLiteral("application/json"));
        Json body { { "device", _deviceRecord() }, { "events", std::move(events) }, { "errors", std::move(errors) } };

        QPointer<QNetworkReply> reply = _replies->keep(_network->post(request, json::dump(body)));
        // Never read, but Qt holds what arrives until the reply goes.
        const std::shared_ptr<const bool> oversized = limitAnswerBody(reply, maxServiceAnswerBytes);
        try {
            // Named first: GCC 12 mishandles temporaries built inside a co_await expression.
            QCoro::Task<void> finished = finishedOrGone(reply);
            co_await withTimeout(std::move(finished), _timeLimit);
        } catch (const TimeoutError &) {
            // Dropped; the answer is never read, whatever it would have been.
        }
        bool delivered = false;
        if (reply) {
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            delivered = reply->isFinished() && !*oversized && reply->error() == QNetworkReply::NoError && status >= 200
                && status < 300;
            reply->abort();
            reply->deleteLater();
        }
        co_return delivered;
    } catch (...) {
        // Telemetry reports nothing about itself: a missing identity or a refused connection drops this
        // one report.
    }
    co_return false;
}

} // namespace lagwarden
