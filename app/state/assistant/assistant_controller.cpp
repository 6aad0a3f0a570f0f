#include "state/assistant/assistant_controller.h"

#include <QPointer>

#include "core/async.h"
#include "models/home/bufferbloat_grade.h"
#include "services/account/service_exchange.h"
#include "services/assistant/diagnostic_chat_service.h"
#include "services/home/root_cause_analyzer.h"
#include "services/support/app_telemetry_service.h"
#include "services/watch/incident_description.h"
#include "state/fix/optimization_controller.h"
#include "state/home/connection_test_controller.h"
#include "state/investigate/path_tools_controller.h"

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

AssistantController::AssistantController(AssistantServices services, QObject *parent)
    : QObject(parent)
    , _services(std::move(services))
{
}

AssistantController::~AssistantController() = default;

void AssistantController::answerFrom(const ConnectionTestController &connectionTest,
    const PathToolsController &pathTools, const OptimizationController *optimization)
{
    _connectionTest = &connectionTest;
    _pathTools = &pathTools;
    _optimization = optimization;
}

std::optional<ConnectionTestResult> AssistantController::_lastResult() const
{
    return _connectionTest ? _connectionTest->lastResult() : std::nullopt;
}

QList<ConnectionTestResult> AssistantController::_history() const
{
    return _connectionTest ? _connectionTest->history() : QList<ConnectionTestResult> {};
}

void AssistantController::trackAiEvent(QString name, Json properties)
{
    detach(
        sendTelemetryEvent(_services.telemetry, std::move(name), std::move(properties)), QStringLiteral("telemetry"));
}

QCoro::Task<void> AssistantController::requestCopilotAnalysis(std::optional<QString> question, QString source)
{
    if (_isAnalyzingWithAi)
        co_return;
    QPointer<AssistantController> self(this);
    const std::optional<ConnectionTestResult> lastResult = _lastResult();
    _isAnalyzingWithAi = true;
    _copilotError.reset();
    _copilotErrorCode.reset();
    // An answer stays while the same newest result is asked about again; a newer result clears it.
    const std::optional<Instant> newest = lastResult ? std::optional<Instant>(lastResult->timestamp) : std::nullopt;
    if (_copilotResultAt != newest)
        _copilotAnalysis.reset();
    _copilotResultAt = newest;
    Q_EMIT changed();

    Json requested { { "source", source.toStdString() } };
    if (lastResult)
        requested["grade"] = label(gradeBufferbloat(lastResult->latencyIncreaseMs())).toStdString();
    trackAiEvent(QStringLiteral("ai.explain_requested"), std::move(requested));

    const QList<ConnectionTestResult> history = _history();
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
        detach(sendOperationError(_services.telemetry, failure, QStringLiteral("copilot_analysis")),
            QStringLiteral("telemetry"));
    }
    _isAnalyzingWithAi = false;
    Q_EMIT changed();
}

QCoro::Task<void> AssistantController::explainIncident(Incident incident)
{
    if (_explainingIncidentId)
        co_return;
    QPointer<AssistantController> self(this);
    _explainingIncidentId = incident.id;
    Q_EMIT lastErrorSet(std::nullopt);
    Q_EMIT changed();

    const QString description
        = _services.evidenceRedactor.redact(buildIncidentDescription(incident, RootCauseAnalyzer().analyze(incident)));
    const QList<AiChatMessage> messages { { QStringLiteral("user"),
        QStringLiteral("Explain this incident and what most likely caused it.") } };
    const QList<ConnectionTestResult> history = _history();
    std::optional<QString> reply;
    std::optional<QString> error;
    bool notConfigured = false;
    try {
        const QPointer<DiagnosticChatService> chat = _services.diagnosticChat;
        if (!chat)
            throw ServiceRequestError(ServiceFailure::notConfigured, "no assistant client in this composition");
        reply = co_await chat->send(history, messages, description);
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
    _explainingIncidentId.reset();
    if (reply)
        _lastIncidentExplanation = IncidentExplanation { incident.id, *reply };
    else if (notConfigured)
        _lastIncidentExplanation = IncidentExplanation { incident.id, QString(), true };
    else
        Q_EMIT lastErrorSet(error);
    Q_EMIT changed();
}

void AssistantController::forgetAnswers()
{
    _copilotAnalysis.reset();
    _copilotResultAt.reset();
    _lastIncidentExplanation.reset();
    Q_EMIT changed();
}

} // namespace lagwarden
