#pragma once

#include <functional>
#include <optional>

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include "core/instant.h"
#include "core/json.h"
#include "models/assistant/copilot_analysis.h"
#include "models/home/connection_test_result.h"
#include "models/watch/incident.h"
#include "state/assistant/assistant_services.h"

namespace lagwarden {

class ConnectionTestController;
class OptimizationController;
class PathToolsController;

// The assistant that answers from the measurements: its analysis of the history (with the path evidence
// and the macOS host settings) and its explanations of incidents. Made by the entry point beside the
// application controller; connectAppControllers hands it the controllers it answers from and hears its last
// error. The AI doctor, the speed test's grade card and Lookout use it. Runs on the event loop; no operation throws
// into its caller.
class AssistantController : public QObject {
    Q_OBJECT
public:
    explicit AssistantController(AssistantServices services, QObject *parent = nullptr);
    ~AssistantController() override;

    // What it answers from: the history and its newest result, the path tools' evidence lines and the macOS
    // settings as last read (none without an optimizer). Set once by connectAppControllers; each may go
    // first, and then gives nothing.
    void answerFrom(const ConnectionTestController &connectionTest, const PathToolsController &pathTools,
        const OptimizationController *optimization);

    // The assistant's client, for the chat screen; null when the composition has none.
    DiagnosticChatService *diagnosticChat() const { return _services.diagnosticChat; }
    bool isAnalyzingWithAi() const { return _isAnalyzingWithAi; }
    // The last answer; forgotten by the first request made after a newer result exists.
    const std::optional<CopilotAnalysis> &copilotAnalysis() const { return _copilotAnalysis; }
    // The failure text of the last request (the service's own words: plain text), and its code.
    const std::optional<QString> &copilotError() const { return _copilotError; }
    const std::optional<QString> &copilotErrorCode() const { return _copilotErrorCode; }
    // The code of copilotErrorCode when nothing was sent because this build has no service address.
    static inline const QString copilotNotConfiguredCode = QStringLiteral("not_configured");
    bool copilotNotConfigured() const { return _copilotErrorCode == copilotNotConfiguredCode; }
    // The time of the newest result when the last request was made; none when there was none.
    const std::optional<Instant> &copilotResultAt() const { return _copilotResultAt; }
    // Asks the assistant about the history, the path evidence and the macOS host settings. Returns at once
    // while an analysis runs; never throws. `source` names the asking screen ("ai_doctor", "bad_grade").
    QCoro::Task<void> requestCopilotAnalysis(
        std::optional<QString> question = std::nullopt, QString source = QStringLiteral("ai_doctor"));
    // A telemetry event of the assistant's screens, with exactly these properties.
    void trackAiEvent(QString name, Json properties);

    // The assistant's last reply about an incident, with that incident's id.
    struct IncidentExplanation {
        QString incidentId;
        QString text; // the service's words: plain text only
        bool notConfigured = false; // nothing was asked: this build has no service address
        friend bool operator==(const IncidentExplanation &, const IncidentExplanation &) = default;
    };
    // The incident whose explanation is being asked for; none while no request runs.
    const std::optional<QString> &explainingIncidentId() const { return _explainingIncidentId; }
    bool isExplainingIncident() const { return _explainingIncidentId.has_value(); }
    const std::optional<IncidentExplanation> &lastIncidentExplanation() const { return _lastIncidentExplanation; }
    // Asks the assistant to explain one incident; its reply becomes lastIncidentExplanation, a failure the
    // last error. Returns at once while an explanation runs; never throws.
    QCoro::Task<void> explainIncident(Incident incident);

    // "Delete all app data" has deleted what the answers were about: the analysis and the incident
    // explanation are forgotten. Notifies.
    void forgetAnswers();

Q_SIGNALS:
    // Every change of the assistant's state.
    void changed();
    // The screens' last error is set (none clears it).
    void lastErrorSet(std::optional<QString> text);

private:
    AssistantServices _services;
    // The newest result (none before the first, or once the connection test is gone).
    std::optional<ConnectionTestResult> _lastResult() const;
    QList<ConnectionTestResult> _history() const;

    QPointer<const ConnectionTestController> _connectionTest;
    QPointer<const PathToolsController> _pathTools;
    QPointer<const OptimizationController> _optimization;
    bool _isAnalyzingWithAi = false;
    std::optional<CopilotAnalysis> _copilotAnalysis;
    std::optional<QString> _copilotError;
    std::optional<QString> _copilotErrorCode;
    std::optional<Instant> _copilotResultAt;
    std::optional<QString> _explainingIncidentId;
    std::optional<IncidentExplanation> _lastIncidentExplanation;
};

} // namespace lagwarden
