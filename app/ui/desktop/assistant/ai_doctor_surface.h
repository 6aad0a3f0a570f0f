#pragma once

#include <functional>
#include <map>
#include <optional>

#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include "core/json.h"
#include "models/assistant/copilot_analysis.h"
#include "models/home/connection_test_result.h"
#include "services/assistant/ai_attachment.h"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QToolButton;

namespace lagwarden {

class AiActionButton;
class DiagnosticChatService;
class LazyRowList;
class TextView;

// What the section host gives the chat on every controller change; read at the moment of use.
struct AiDoctorSurfaceInputs {
    QList<ConnectionTestResult> history; // oldest first
    QPointer<DiagnosticChatService> chat;
    QStringList pathEvidence;
    std::optional<QString> contextEvidence; // the side panel's evidence, else the recent incidents
    std::function<void(QString, Json)> trackEvent;
};

// The chat with the assistant ("ai-doctor-surface"): the question and the whole conversation go to the
// assistant's client with the history, the path evidence, the context text and an attached file, and the
// answer comes back as plain text with a line asking whether it helped. The conversation lives only in
// this view: a new view starts empty. Every text of the service is shown as plain text (selectable, no
// markup, no links). Only the bubbles in view or near it are made, as the list scrolls.
class AiDoctorSurface : public QWidget {
    Q_OBJECT
public:
    static constexpr int maximumQuestion = 1200;
    static constexpr int minimumContextEvidence = 40; // characters after trimming that open the gate
    static constexpr int maximumBubbleWidth = 640;
    // Opens the native file dialog for one file of the attachable kinds; none when the user cancels.
    // Throws when the dialog cannot be opened.
    using PickFile = std::function<std::optional<QString>(QWidget *parent)>;

    explicit AiDoctorSurface(PickFile pickFile = {}, QWidget *parent = nullptr);

    void setInputs(AiDoctorSurfaceInputs inputs);
    // The question typed and not yet sent; setting it puts the cursor at its end.
    QString draft() const;
    void setDraft(const QString &question);

    const QList<AiChatMessage> &messages() const { return _messages; }
    const std::optional<AttachedEvidence> &attachment() const { return _attachment; }
    const std::optional<QString> &notice() const { return _notice; }
    const std::optional<QString> &errorLine() const { return _error; }
    bool isBusy() const { return _busy; }
    // Per answer position: none, "saving", "saved" or an error text.
    const std::map<int, QString> &outcomeStates() const { return _outcomes; }
    bool _hasEvidenceForSend() const;

    // The screen's actions, as its controls start them.
    void _send();
    void _pickAttachment();
    void _reviewAttachment();
    void _clearAttachment();
    void _reportOutcome(int position, QString outcome);

    // The system's file dialog, limited to the attachable extensions.
    static std::optional<QString> nativePickFile(QWidget *parent);

private:
    static QCoro::Task<void> _sendQuestion(QPointer<AiDoctorSurface> self, AiDoctorSurfaceInputs inputs,
        QList<AiChatMessage> messages, std::optional<QString> evidence, Json properties);
    static QCoro::Task<void> _saveOutcome(QPointer<AiDoctorSurface> self, QPointer<DiagnosticChatService> chat,
        int position, QString fix, QString outcome);
    static QCoro::Task<void> _runReview(QPointer<AiDoctorSurface> self, AttachedEvidence attachment);
    void _refresh();
    // The messages from `firstChanged` on are new, changed or gone.
    void _syncMessages(int firstChanged);
    void _scrollToEnd();
    QWidget *_bubble(int position, QWidget *parent);
    int _estimateBubble(int position, int width);

    PickFile _pickFile;
    AiDoctorSurfaceInputs _inputs;
    QList<AiChatMessage> _messages;
    bool _busy = false;
    std::optional<QString> _error;
    std::optional<AttachedEvidence> _attachment;
    std::optional<QString> _notice;
    std::map<int, QString> _outcomes;

    TextView *_hint = nullptr;
    LazyRowList *_messageList = nullptr;
    QLabel *_measure = nullptr; // sized like a bubble's text, for the heights of bubbles not made yet
    int _feedbackHeight = -1;
    TextView *_empty = nullptr;
    QProgressBar *_progress = nullptr;
    TextView *_errorView = nullptr;
    QWidget *_chip = nullptr;
    TextView *_chipName = nullptr;
    QToolButton *_chipRemove = nullptr;
    AiActionButton *_review = nullptr;
    TextView *_attachmentNote = nullptr;
    TextView *_noticeView = nullptr;
    QToolButton *_attach = nullptr;
    QPlainTextEdit *_input = nullptr;
    QToolButton *_sendButton = nullptr;
};

} // namespace lagwarden
