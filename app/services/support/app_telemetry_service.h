#pragma once

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/enum_names.h"
#include "core/json.h"
#include "models/account/desktop_billing_identity.h"
#include "services/support/telemetry_redactor.h"

class QNetworkAccessManager;

namespace lagwarden {

class ClientReplies;

class AppDirectories;
class Clock;
class DesktopBillingIdentityStore;
class TelemetryPreferenceStore;

enum class TelemetrySeverity { info, warning, error };

constexpr auto enumNames(TelemetrySeverity)
{
    return std::to_array<EnumName<TelemetrySeverity>>({
        { TelemetrySeverity::info, "info" },
        { TelemetrySeverity::warning, "warning" },
        { TelemetrySeverity::error, "error" },
    });
}

// An error as telemetry reports it: the name of its type ("StoreError", "std::runtime_error") and its
// text.
struct ReportedError {
    QString type;
    QString message;

    static ReportedError from(const std::exception &error);
    // The exception inside, of any type.
    static ReportedError from(std::exception_ptr error);
};

// The application's one log: named events and caught errors, sent at once to the service while the
// user's telemetry switch is on. Reports never fail and never throw into the caller; callers that do not
// wait start them with detach(). Event properties and error contexts are JSON objects; the failed
// operation's name goes under "operation".
//
// GCC 12: build a properties object in a named local before `co_await telemetry.event(...)`; a braced
// Json inside the co_await expression does not compile.
class AppTelemetryService : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // `name` is dotted lower case ("connection_test.completed").
    virtual QCoro::Task<void> event(
        QString name, Json properties = Json::object(), TelemetrySeverity severity = TelemetrySeverity::info)
        = 0;
    virtual QCoro::Task<void> error(ReportedError error, std::optional<QString> stackTrace = std::nullopt,
        bool fatal = false, Json context = Json::object())
        = 0;
    virtual QCoro::Task<bool> isEnabled() = 0;
    virtual QCoro::Task<void> setEnabled(bool enabled) = 0;
};

// The reports the controllers send; nothing without a telemetry service.
QCoro::Task<void> sendTelemetryEvent(AppTelemetryService *telemetry, QString name, Json properties);
// A failed operation: the error, with the operation's name as its context.
QCoro::Task<void> sendOperationError(AppTelemetryService *telemetry, std::exception_ptr error, QString operation);

// Sends each report as one POST to "<service>/api/telemetry/ingest" with the identity headers, the app key
// and a JSON body {device, events, errors}, limited to 8 seconds; failures drop the report silently. The
// identity is loaded at the first send that the switch lets through and kept. A build without a service
// address or a valid app key sends nothing and loads no identity. Lives for the whole process; made once
// by the entry point and handed to the controller and the monitors. `identityStore` must not be null.
class HttpAppTelemetryService final : public AppTelemetryService {
    Q_OBJECT
public:
    // `network` is the HTTP client it shares with the service's other clients; `redactor` knows this
    // machine's names.
    HttpAppTelemetryService(std::shared_ptr<QNetworkAccessManager> network, const QString &serviceBaseUrl,
        QString appKey, std::shared_ptr<DesktopBillingIdentityStore> identityStore,
        std::shared_ptr<TelemetryPreferenceStore> preferenceStore, const Clock &clock, TelemetryRedactor redactor,
        std::chrono::milliseconds timeLimit = std::chrono::seconds(8), QObject *parent = nullptr);
    ~HttpAppTelemetryService() override;

    // The telemetry switch of the application-support folder: "telemetry-preference.json", on by default.
    static std::shared_ptr<TelemetryPreferenceStore> defaultPreferenceStore(
        const AppDirectories &directories, const Clock &clock);

    QCoro::Task<void> event(
        QString name, Json properties = Json::object(), TelemetrySeverity severity = TelemetrySeverity::info) override;
    QCoro::Task<void> error(ReportedError error, std::optional<QString> stackTrace = std::nullopt, bool fatal = false,
        Json context = Json::object()) override;
    QCoro::Task<bool> isEnabled() override;
    QCoro::Task<void> setEnabled(bool enabled) override;

    // event(), telling whether the service took it: true only for an answer of status 2xx within the time
    // limit; false while the switch is off, without an identity, a configuration or a connection. For a
    // sender that must not drop what it could not deliver (the watch probe's log).
    QCoro::Task<bool> deliverEvent(QString name, Json properties, TelemetrySeverity severity = TelemetrySeverity::info);

    // A new version-4 UUID per process run, in every report.
    const QString &sessionId() const { return _sessionId; }
    const QString &endpoint() const { return _endpoint; }

private:
    // Whether the service answered with a status of 2xx.
    QCoro::Task<bool> _send(Json events, Json errors);
    Json _eventRecord(const QString &name, const Json &properties, TelemetrySeverity severity) const;
    Json _deviceRecord() const;

    bool _configured; // a service address and a valid app key
    QString _endpoint;
    QString _appKey;
    std::shared_ptr<DesktopBillingIdentityStore> _identityStore;
    std::shared_ptr<TelemetryPreferenceStore> _preferenceStore;
    const Clock &_clock;
    TelemetryRedactor _redactor;
    std::chrono::milliseconds _timeLimit;
    std::shared_ptr<QNetworkAccessManager> _network;
    ClientReplies *_replies; // a child, so the replies go only after this object's guards are cleared
    QString _sessionId;
    std::optional<DesktopBillingIdentity> _identity;
};

} // namespace lagwarden
