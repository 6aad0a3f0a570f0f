#include <QPointer>

#include "core/async.h"
#include "models/connection_test/bufferbloat_grade.h"
#include "services/support/app_telemetry_service.h"
#include "services/assistant/diagnostic_chat_service.h"
#include "services/monitoring/incident_description.h"
#include "services/account/service_exchange.h"
#include "state/app_controller.h"
#include "state/optimization_controller.h"

namespace lagwarden {

namespace {

const QString couldNotAnalyze = QStringLiteral("DE Vodezu could not analyze these results.");

QString failureText(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

} // namespace

void AppController::trackAiEvent(QString name, Json properties)
{
    detach(_sendEvent(_services.telemetry, std::move(name), std::move(properties)), QStringLiteral("telemetry"));
}

QCoro::Task<void> AppController::requestCopilotAnalysis(std::optional<QString> question, QString source)
{
    if (_isAnalyzingWithAi)
        co_return;
    QPointer<AppController> self(this);
    _isAnalyzingWithAi = true;
    _copilotError.reset();
    _copilotErrorCode.reset();
    // An answer stays while the same newest result is asked about again; a newer result clears it.
    const std::optional<Instant> newest = _connectionTest->lastResult()
        ? std::optional<Instant>(_connectionTest->lastResult()->timestamp)
        : std::nullopt;
    if (_copilotResultAt != newest)
        _copilotAnalysis.reset();
    _copilotResultAt = newest;
    _safeNotify();

    Json requested { { "source", source.toStdString() } };
    if (_connectionTest->lastResult())
        requested["grade"] = label(gradeBufferbloat(_connectionTest->lastResult()->latencyIncreaseMs())).toStdString();
    trackAiEvent(QStringLiteral("ai.explain_requested"), std::move(requested));

    const QList<ConnectionTestResult> history = this->connectionTest().history();
    const QStringList pathEvidence = _pathTools ? _pathTools->pathEvidenceForAi() : QStringList();
    const Json hostSettings = buildMacosHostSettingsPayload(
        _optimization ? _optimization->detectedMacosSettings() : QHash<QString, QString> {});
    std::optional<CopilotAnalysis> analysis;
    std::optional<DiagnosticChatException> refused;
    std::exception_ptr failure;
    bool notConfigured = false;
    try {
        const QPointer<DiagnosticChatService> chat = _services.diagnosticChat;
        if (!chat)
            throw ServiceRequestError(ServiceFailure::notConfigured, "no assistant client in this composition");
        analysis = co_await chat->analyze(history, pathEvidence, question, hostSettings);
    } catch (const DiagnosticChatException &error) {
        refused = error;
    } catch (const ServiceRequestError &error) {
        if (error.failure() == ServiceFailure::notConfigured)
            notConfigured = true;
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;

    if (analysis) {
        _copilotAnalysis = analysis;
        trackAiEvent(QStringLiteral("ai.analysis_completed"),
            Json { { "source", source.toStdString() }, { "hostFixes", analysis->hostFixes.size() },
                { "confidence", analysis->confidence.toStdString() } });
    } else if (refused) {
        _copilotError = refused->message();
        _copilotErrorCode = refused->code();
        trackAiEvent(QStringLiteral("ai.explain_failed"),
            Json { { "source", source.toStdString() },
                { "code", refused->code().value_or(QStringLiteral("error")).toStdString() } });
    } else if (notConfigured) {
        // Nothing was sent: the screen says what is missing, in the program's language.
        _copilotError = QString();
        _copilotErrorCode = copilotNotConfiguredCode;
    } else {
        // Unreachable or timed out: the user reads one sentence, telemetry the cause.
        _copilotError = couldNotAnalyze;
        detach(
            _sendError(_services.telemetry, failure, QStringLiteral("copilot_analysis")), QStringLiteral("telemetry"));
    }
    _isAnalyzingWithAi = false;
    _safeNotify();
}

QCoro::Task<void> AppController::explainIncident(Incident incident)
{
    if (_explainingIncidentId)
        co_return;
    QPointer<AppController> self(this);
    _explainingIncidentId = incident.id;
    _lastError.reset();
    _safeNotify();

    const QString description
        = redactMachineEvidence(buildIncidentDescription(incident, RootCauseAnalyzer().analyze(incident)));
    const QList<AiChatMessage> messages { { QStringLiteral("user"),
        QStringLiteral("Explain this incident and what most likely caused it.") } };
    std::optional<QString> reply;
    std::optional<QString> error;
    bool notConfigured = false;
    try {
        const QPointer<DiagnosticChatService> chat = _services.diagnosticChat;
        if (!chat)
            throw ServiceRequestError(ServiceFailure::notConfigured, "no assistant client in this composition");
        reply = co_await chat->send(_connectionTest->history(), messages, description);
    } catch (const DiagnosticChatException &refused) {
        error = refused.message();
    } catch (const ServiceRequestError &failure) {
        notConfigured = failure.failure() == ServiceFailure::notConfigured;
        error = QStringLiteral("Incident explanation failed: ") + QString::fromStdString(failure.what());
    } catch (...) {
        error = QStringLiteral("Incident explanation failed: ") + failureText(std::current_exception());
    }
    if (!self)
        co_return;
    if (reply)
        _lastIncidentExplanation = IncidentExplanation { incident.id, *reply };
    else if (notConfigured)
        _lastIncidentExplanation = IncidentExplanation { incident.id, QString(), true };
    else
        _lastError = error;
    _explainingIncidentId.reset();
    _safeNotify();
}

} // namespace lagwarden
