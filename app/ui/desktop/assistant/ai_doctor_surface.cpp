#include "ui/desktop/assistant/ai_doctor_surface.h"

#include <cmath>

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/async.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "services/account/service_exchange.h"
#include "services/assistant/diagnostic_chat_service.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/app_icons.h"
#include "ui/design_system/theme/icon_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/assistant/copilot_analysis_card.h"
#include "ui/runtime/after_next_frame.h"
#include "ui/runtime/dialog_layer.h"
#include "ui/runtime/lazy_row_list.h"

namespace lagwarden {

namespace {

const QString attachTooltip = QStringLiteral(
    "Attach a text file (.txt, .log, .md, .csv, .json, .html) or a Windows crash dump (.dmp, .mdmp). Text is sent "
    "as-is; a crash dump is summarized on this machine and only the summary is sent to Lagwarden's test server for "
    "analysis.");
const QString feedbackFailed = QStringLiteral("Feedback could not be saved.");

QColor withAlpha(QColor color, double opacity)
{
    color.setAlphaF(opacity);
    return color;
}

TextView *textView(QWidget *parent, const QString &key, const TextStyle &style)
{
    auto *view = new TextView(style, parent);
    view->setObjectName(key);
    return view;
}

QToolButton *iconButton(QWidget *parent, const QString &key, const QString &icon, const QString &tooltip, int size)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(key);
    button->setIcon(QIcon(IconProvider::pixmap(AppIcon::filled(icon), size, LagwardenColors::inkMuted)));
    button->setIconSize(QSize(size, size));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setAutoRaise(true);
    return button;
}

// The chat panel's box and a bubble's, painted by the view itself.
class Box : public QWidget {
public:
    Box(QColor fill, QColor border, qreal radius, QWidget *parent)
        : QWidget(parent)
        , _fill(fill)
        , _border(border)
        , _radius(radius)
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(_border.alpha() == 0 ? QPen(Qt::NoPen) : QPen(_border, 1));
        painter.setBrush(_fill);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _radius, _radius);
    }

private:
    QColor _fill;
    QColor _border;
    qreal _radius;
};

// A bubble's text: the service's, so plain, selectable, no markup and nothing that opens.
QLabel *bubbleText(QWidget *parent)
{
    auto *text = new QLabel(parent);
    text->setTextFormat(Qt::PlainText);
    text->setOpenExternalLinks(false);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setWordWrap(true);
    text->setFont(LagwardenType::bodyPanel().font());
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, LagwardenColors::ink);
    text->setPalette(palette);
    return text;
}

// The question field: 1 to 4 lines, at most 1,200 characters (typing stops there); Return sends,
// Shift+Return breaks the line.
class QuestionField : public QPlainTextEdit {
public:
    QuestionField(std::function<void()> submit, QWidget *parent)
        : QPlainTextEdit(parent)
        , _submit(std::move(submit))
    {
        setTabChangesFocus(true);
        connect(this, &QPlainTextEdit::textChanged, this, [this] {
            const QString typed = toPlainText();
            if (typed.size() > AiDoctorSurface::maximumQuestion) {
                setPlainText(typed.left(AiDoctorSurface::maximumQuestion));
                moveCursor(QTextCursor::End);
            }
            _fit();
        });
        _fit();
    }

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            && !(event->modifiers() & Qt::ShiftModifier)) {
            _submit();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QPlainTextEdit::resizeEvent(event);
        _fit();
    }

private:
    // As many lines as the text takes, or the hint while nothing is typed (it wraps in a narrow field).
    void _fit()
    {
        int lines = std::clamp(int(document()->size().height()), 1, 4);
        if (toPlainText().isEmpty() && !placeholderText().isEmpty()) {
            const int width = std::max(1, viewport()->width() - 2 * int(std::ceil(document()->documentMargin())));
            const int spacing = fontMetrics().lineSpacing();
            const int hint = fontMetrics()
                                 .boundingRect(QRect(0, 0, width, 4 * spacing), Qt::TextWordWrap, placeholderText())
                                 .height();
            lines = std::clamp((hint + spacing - 1) / spacing, 1, 4);
        }
        setFixedHeight(fontMetrics().lineSpacing() * lines + 14);
    }
    std::function<void()> _submit;
};

} // namespace

AiDoctorSurface::AiDoctorSurface(PickFile pickFile, QWidget *parent)
    : QWidget(parent)
    , _pickFile(pickFile ? std::move(pickFile) : PickFile(&AiDoctorSurface::nativePickFile))
{
    setObjectName(QStringLiteral("ai-doctor-surface"));
    const AppLocalizations &strings = appStrings(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new IconView(AppIcon::filled(QStringLiteral("auto_awesome")), 22, LagwardenColors::accent, this));
    auto *title = textView(this, QStringLiteral("ai-doctor-title"), LagwardenType::sectionHeading());
    title->setText(strings.vizAiDoctorTitle());
    header->addWidget(title, 1);
    column->addLayout(header);
    auto *description = textView(
        this, QStringLiteral("ai-doctor-description"), LagwardenType::bodyPanel().withColor(LagwardenColors::inkMuted));
    description->setText(strings.vizAiDoctorDescription());
    column->addWidget(description);
    column->addSpacing(32);

    auto *panel = new Box(LagwardenColors::surface, LagwardenColors::border, 12, this);
    panel->setObjectName(QStringLiteral("ai-doctor-chat"));
    panel->setMinimumHeight(320);
    panel->setMaximumHeight(520);
    panel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    auto *inner = new QVBoxLayout(panel);
    inner->setContentsMargins(16, 16, 16, 16);
    inner->setSpacing(0);

    _hint = textView(
        panel, QStringLiteral("ai-doctor-hint"), LagwardenType::bodyPanel().withColor(LagwardenColors::caution));
    _hint->setText(strings.vizRunOneTest());
    inner->addWidget(_hint);

    _messageList = new LazyRowList([this](int position, QWidget *parent) { return _bubble(position, parent); },
        [this](int position, int width) { return _estimateBubble(position, width); }, panel);
    _messageList->setObjectName(QStringLiteral("ai-doctor-messages"));
    _messageList->setFrameShape(QFrame::NoFrame);
    _messageList->viewport()->setAutoFillBackground(false);
    inner->addWidget(_messageList, 1);
    _measure = bubbleText(this);
    _measure->hide();
    AiActionButton sampleRating(AiActionButton::Look::text);
    sampleRating.setContent(strings.aiFeedbackResolved(), std::nullopt);
    _feedbackHeight = 8 + sampleRating.sizeHint().height();
    _empty = textView(
        panel, QStringLiteral("ai-doctor-empty"), LagwardenType::bodyPanel().withColor(LagwardenColors::inkLabel));
    _empty->setAlignment(Qt::AlignCenter);
    _empty->setText(strings.vizTryExample());
    inner->addWidget(_empty, 1, Qt::AlignCenter);

    _progress = new QProgressBar(panel);
    _progress->setObjectName(QStringLiteral("ai-doctor-busy"));
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(2);
    inner->addWidget(_progress);

    _errorView = textView(
        panel, QStringLiteral("ai-doctor-error"), LagwardenType::bodyPanel().withColor(LagwardenColors::caution));
    inner->addWidget(_errorView);

    _chip = new QWidget(panel);
    _chip->setObjectName(QStringLiteral("ai-doctor-attachment"));
    auto *chipColumn = new QVBoxLayout(_chip);
    chipColumn->setContentsMargins(0, 8, 0, 0);
    chipColumn->setSpacing(4);
    auto *chipRow = new QHBoxLayout;
    chipRow->setSpacing(6);
    chipRow->addWidget(
        new IconView(AppIcon::filled(QStringLiteral("description")), 16, LagwardenColors::inkMuted, _chip));
    _chipName = textView(_chip, QStringLiteral("ai-doctor-attachment-name"), LagwardenType::bodyPanel());
    chipRow->addWidget(_chipName);
    _chipRemove = iconButton(
        _chip, QStringLiteral("ai-doctor-attachment-remove"), QStringLiteral("close"), strings.deskCancel(), 16);
    connect(_chipRemove, &QToolButton::clicked, this, &AiDoctorSurface::_clearAttachment);
    chipRow->addWidget(_chipRemove);
    _review = new AiActionButton(AiActionButton::Look::text, _chip);
    _review->setObjectName(QStringLiteral("ai-doctor-attachment-review"));
    _review->setContent(strings.machineEvidenceReview(), std::nullopt);
    connect(_review, &QPushButton::clicked, this, &AiDoctorSurface::_reviewAttachment);
    chipRow->addWidget(_review);
    chipRow->addStretch(1);
    chipColumn->addLayout(chipRow);
    _attachmentNote = textView(_chip, QStringLiteral("ai-doctor-attachment-note"),
        LagwardenType::bodyPanel().withSize(12).withColor(LagwardenColors::inkLabel));
    chipColumn->addWidget(_attachmentNote);
    inner->addWidget(_chip);

    _noticeView = textView(panel, QStringLiteral("ai-doctor-notice"),
        LagwardenType::bodyPanel().withSize(12).withColor(LagwardenColors::caution));
    inner->addWidget(_noticeView);
    inner->addSpacing(10);

    auto *inputRow = new QHBoxLayout;
    inputRow->setSpacing(8);
    _attach = iconButton(panel, QStringLiteral("ai-doctor-attach"), QStringLiteral("attach_file"), attachTooltip, 20);
    connect(_attach, &QToolButton::clicked, this, &AiDoctorSurface::_pickAttachment);
    inputRow->addWidget(_attach, 0, Qt::AlignBottom);
    _input = new QuestionField([this] { _send(); }, panel);
    _input->setObjectName(QStringLiteral("ai-doctor-input"));
    _input->setPlaceholderText(strings.vizAskHint());
    inputRow->addWidget(_input, 1, Qt::AlignBottom);
    _sendButton = iconButton(
        panel, QStringLiteral("ai-doctor-send"), QStringLiteral("send"), strings.vizSendToAiDoctorTooltip(), 20);
    _sendButton->setIcon(
        QIcon(IconProvider::pixmap(AppIcon::filled(QStringLiteral("send")), 20, LagwardenColors::accent)));
    connect(_sendButton, &QToolButton::clicked, this, &AiDoctorSurface::_send);
    inputRow->addWidget(_sendButton, 0, Qt::AlignBottom);
    inner->addLayout(inputRow);
    column->addWidget(panel, 1);

    _refresh();
}

std::optional<QString> AiDoctorSurface::nativePickFile(QWidget *parent)
{
    const QString path = QFileDialog::getOpenFileName(parent, QString(), QString(),
        QStringLiteral("Text or crash dump (*.txt *.log *.md *.csv *.json *.html *.dmp *.mdmp)"));
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

void AiDoctorSurface::setInputs(AiDoctorSurfaceInputs inputs)
{
    _inputs = std::move(inputs);
    _refresh();
}

QString AiDoctorSurface::draft() const
{
    return _input->toPlainText();
}

void AiDoctorSurface::setDraft(const QString &question)
{
    _input->setPlainText(question);
    _input->moveCursor(QTextCursor::End);
}

bool AiDoctorSurface::_hasEvidenceForSend() const
{
    return !_inputs.history.isEmpty() || _attachment
        || _inputs.contextEvidence.value_or(QString()).trimmed().size() >= minimumContextEvidence;
}

void AiDoctorSurface::_send()
{
    const QString question = _input->toPlainText().trimmed();
    if (question.isEmpty() || _busy)
        return;
    _messages.append({ QStringLiteral("user"), question });
    _input->clear();
    _busy = true;
    _error.reset();
    Json properties = Json::object();
    properties["tests"] = _inputs.history.size();
    properties["attachment"] = _attachment.has_value();
    properties["screenshot"] = false;
    properties["context"] = !_inputs.contextEvidence.value_or(QString()).trimmed().isEmpty();
    if (_inputs.trackEvent)
        _inputs.trackEvent(QStringLiteral("ai.chat_sent"), properties);
    _syncMessages(int(_messages.size()) - 1);
    _refresh();
    detach(_sendQuestion(this, _inputs, _messages, combineEvidence(_inputs.contextEvidence, _attachment), properties),
        QStringLiteral("assistant chat"));
}

QCoro::Task<void> AiDoctorSurface::_sendQuestion(QPointer<AiDoctorSurface> self, AiDoctorSurfaceInputs inputs,
    QList<AiChatMessage> messages, std::optional<QString> evidence, Json properties)
{
    std::optional<QString> answer;
    std::optional<QString> failure;
    try {
        if (!inputs.chat)
            throw ServiceRequestError(ServiceFailure::notConfigured, "no assistant client");
        const QPointer<DiagnosticChatService> chat = inputs.chat;
        const QStringList noImages;
        answer = co_await chat->send(inputs.history, messages, evidence, noImages, inputs.pathEvidence);
        if (inputs.trackEvent && self)
            inputs.trackEvent(QStringLiteral("ai.chat_answered"), properties);
    } catch (const DiagnosticChatException &error) {
        Json failed = properties;
        failed["code"] = error.code().value_or(QStringLiteral("error")).toStdString();
        if (inputs.trackEvent)
            inputs.trackEvent(QStringLiteral("ai.chat_failed"), failed);
        failure = error.message();
    } catch (const ServiceRequestError &error) {
        Json failed = properties;
        const bool notConfigured = error.failure() == ServiceFailure::notConfigured;
        failed["code"] = notConfigured ? "not_configured" : "network";
        if (inputs.trackEvent)
            inputs.trackEvent(QStringLiteral("ai.chat_failed"), failed);
        if (self)
            failure = notConfigured ? appStrings(self).vizServiceNotConfigured() : QString();
    } catch (...) {
        Json failed = properties;
        failed["code"] = "network";
        if (inputs.trackEvent)
            inputs.trackEvent(QStringLiteral("ai.chat_failed"), failed);
        failure = QString();
    }
    if (!self)
        co_return;
    if (answer) {
        self->_messages.append({ QStringLiteral("assistant"), *answer });
        self->_attachment.reset();
    } else {
        // The question leaves the conversation and goes back into the field, unless something new was
        // typed meanwhile; the attachment stays for another try.
        if (!self->_messages.isEmpty()) {
            const QString question = self->_messages.takeLast().content;
            if (self->_input->toPlainText().trimmed().isEmpty())
                self->_input->setPlainText(question);
        }
        self->_error = !failure || failure->isEmpty() ? appStrings(self).vizAiDoctorUnreachable() : *failure;
    }
    self->_busy = false;
    self->_syncMessages(int(self->_messages.size()) - 1);
    self->_refresh();
    afterNextFrame(self, [self] {
        if (self)
            self->_scrollToEnd();
    });
}

void AiDoctorSurface::_scrollToEnd()
{
    QScrollBar *bar = _messageList->verticalScrollBar();
    auto *animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(250);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    animation->setEndValue(bar->maximum());
    // The last bubbles are measured as they come into view, which may move the end a little.
    connect(animation, &QPropertyAnimation::finished, bar, [bar] { bar->setValue(bar->maximum()); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void AiDoctorSurface::_pickAttachment()
{
    _notice.reset();
    std::optional<QString> path;
    try {
        path = _pickFile(this);
    } catch (...) {
        _notice = QStringLiteral("Could not open the file picker.");
        _refresh();
        return;
    }
    if (!path) {
        _refresh();
        return;
    }
    try {
        _attachment = readAttachmentFile(*path, QFileInfo(*path).fileName());
        _notice.reset();
    } catch (const AttachmentReadError &error) {
        _notice = error.message();
    } catch (const UnsupportedAttachmentException &error) {
        _notice = error.message();
    }
    _refresh();
}

void AiDoctorSurface::_reviewAttachment()
{
    if (_attachment)
        detach(_runReview(this, *_attachment), QStringLiteral("attachment review"));
}

QCoro::Task<void> AiDoctorSurface::_runReview(QPointer<AiDoctorSurface> self, AttachedEvidence attachment)
{
    const AppLocalizations strings = appStrings(self);
    // The dialog deletes its content when it closes, so the edited text is kept outside it.
    auto edited = std::make_shared<QString>(attachment.text);
    auto *field = new QPlainTextEdit;
    field->setObjectName(QStringLiteral("ai-doctor-review-text"));
    field->setPlainText(attachment.text);
    field->setFixedSize(700, 400);
    QObject::connect(field, &QPlainTextEdit::textChanged, field, [field, edited] {
        QString text = field->toPlainText();
        if (text.size() > AttachedEvidence::maximumText) {
            text = text.left(AttachedEvidence::maximumText);
            field->setPlainText(text);
            field->moveCursor(QTextCursor::End);
        }
        *edited = text;
    });
    DialogRequest request;
    request.key = QStringLiteral("ai-doctor-review");
    request.title = strings.machineEvidenceReview();
    request.content = field;
    request.width = 760;
    DialogAction cancel;
    cancel.key = QStringLiteral("ai-doctor-review-cancel");
    cancel.label = strings.deskCancel();
    cancel.answer = 0;
    DialogAction attach;
    attach.key = QStringLiteral("ai-doctor-review-attach");
    attach.label = strings.machineAttachSummary();
    attach.style = DialogActionStyle::filled;
    attach.answer = 1;
    request.actions = { cancel, attach };
    const std::optional<int> answer = co_await DialogLayer::of(self)->show(std::move(request));
    if (!self || answer != 1)
        co_return;
    self->_attachment = attachedEvidenceFromText(attachment.name, *edited);
    self->_refresh();
}

void AiDoctorSurface::_clearAttachment()
{
    _attachment.reset();
    _notice.reset();
    _refresh();
}

void AiDoctorSurface::_reportOutcome(int position, QString outcome)
{
    if (_outcomes.contains(position) || position < 0 || position >= _messages.size()
        || _messages.at(position).role != QLatin1String("assistant"))
        return;
    _outcomes[position] = QStringLiteral("saving");
    _messageList->remake(position);
    detach(_saveOutcome(this, _inputs.chat, position, _messages.at(position).content, std::move(outcome)),
        QStringLiteral("assistant feedback"));
}

QCoro::Task<void> AiDoctorSurface::_saveOutcome(
    QPointer<AiDoctorSurface> self, QPointer<DiagnosticChatService> chat, int position, QString fix, QString outcome)
{
    QString state = QStringLiteral("saved");
    try {
        if (!chat)
            throw ServiceRequestError(ServiceFailure::notConfigured, "no assistant client");
        co_await chat->reportOutcome(std::move(fix), std::move(outcome));
    } catch (const DiagnosticChatException &error) {
        state = error.message();
    } catch (...) {
        state = feedbackFailed;
    }
    if (!self)
        co_return;
    self->_outcomes[position] = state;
    self->_messageList->remake(position);
}

QWidget *AiDoctorSurface::_bubble(int position, QWidget *parent)
{
    const AppLocalizations &strings = appStrings(this);
    const AiChatMessage &message = _messages.at(position);
    const bool fromUser = message.role == QLatin1String("user");
    auto *row = new QWidget(parent);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 10);
    auto *bubble = fromUser
        ? new Box(LagwardenColors::track, Qt::transparent, 12, row)
        : new Box(withAlpha(LagwardenColors::accent, 0.08), withAlpha(LagwardenColors::accent, 0.2), 12, row);
    bubble->setObjectName(QStringLiteral("ai-doctor-message-") + QString::number(position));
    bubble->setMaximumWidth(maximumBubbleWidth);
    auto *content = new QVBoxLayout(bubble);
    content->setContentsMargins(12, 10, 12, 10);
    content->setSpacing(8);
    QLabel *text = bubbleText(bubble);
    text->setObjectName(QStringLiteral("ai-doctor-message-text-") + QString::number(position));
    text->setText(message.content);
    content->addWidget(text);

    if (!fromUser) {
        const QString prefix = QStringLiteral("ai-feedback-") + QString::number(position);
        const auto found = _outcomes.find(position);
        const std::optional<QString> state = found == _outcomes.end() ? std::nullopt : std::optional(found->second);
        if (state == QLatin1String("saved") || (state && *state != QLatin1String("saving"))) {
            const bool saved = *state == QLatin1String("saved");
            auto *said = textView(bubble, prefix + QStringLiteral("-state"),
                LagwardenType::bodyPanel().withSize(12).withColor(
                    saved ? LagwardenColors::good : LagwardenColors::caution));
            said->setText(saved ? strings.aiFeedbackThanks() : *state);
            content->addWidget(said);
        } else {
            auto *feedback = new QHBoxLayout;
            feedback->setSpacing(4);
            auto *prompt
                = textView(bubble, prefix + QStringLiteral("-prompt"), LagwardenType::bodyPanel().withSize(12));
            prompt->setText(strings.aiFeedbackPrompt());
            feedback->addWidget(prompt);
            const std::pair<QString, QString> outcomes[]
                = { { QStringLiteral("resolved"), strings.aiFeedbackResolved() },
                      { QStringLiteral("partially_resolved"), strings.aiFeedbackPartly() },
                      { QStringLiteral("not_resolved"), strings.aiFeedbackNotYet() } };
            for (const auto &[outcome, label] : outcomes) {
                auto *button = new AiActionButton(AiActionButton::Look::text, bubble);
                button->setObjectName(prefix + QLatin1Char('-') + outcome);
                button->setContent(label, std::nullopt);
                button->setEnabled(!state);
                connect(button, &QPushButton::clicked, this,
                    [this, position, outcome = outcome] { _reportOutcome(position, outcome); });
                feedback->addWidget(button);
            }
            feedback->addStretch(1);
            content->addLayout(feedback);
        }
    }
    if (fromUser) {
        line->addStretch(1);
        line->addWidget(bubble);
    } else {
        line->addWidget(bubble);
        line->addStretch(1);
    }
    return row;
}

int AiDoctorSurface::_estimateBubble(int position, int width)
{
    // The text's height in the widest bubble that fits, the bubble's spacing and, under an answer, the
    // rating row.
    const AiChatMessage &message = _messages.at(position);
    _measure->setText(message.content);
    const int text = _measure->heightForWidth(std::max(1, std::min(width, maximumBubbleWidth) - 24));
    return text + 20 + 10 + (message.role == QLatin1String("user") ? 0 : _feedbackHeight);
}

void AiDoctorSurface::_syncMessages(int firstChanged)
{
    _messageList->setCount(int(_messages.size()), std::max(firstChanged, 0));
    _refresh();
}

void AiDoctorSurface::_refresh()
{
    const bool gate = _hasEvidenceForSend();
    _hint->setVisible(!gate);
    _messageList->setVisible(!_messages.isEmpty());
    _empty->setVisible(_messages.isEmpty());
    _progress->setVisible(_busy);
    _errorView->setVisible(_error.has_value());
    _errorView->setText(_error.value_or(QString()));
    _chip->setVisible(_attachment.has_value());
    if (_attachment) {
        _chipName->setText(_attachment->name);
        _attachmentNote->setText(_attachment->truncated
                ? QStringLiteral("Only the first 12,000 characters were attached and will be sent for analysis.")
                : isBinaryAttachment(_attachment->name)
                ? QStringLiteral("A text summary of the dump (no memory contents) will be sent for analysis.")
                : QStringLiteral("Its contents will be sent for analysis."));
    }
    _chipRemove->setEnabled(!_busy);
    _review->setEnabled(!_busy);
    _noticeView->setVisible(_notice.has_value());
    _noticeView->setText(_notice.value_or(QString()));
    _attach->setEnabled(!_busy);
    _input->setEnabled(!_busy && gate);
    _sendButton->setEnabled(!_busy && gate);
}

} // namespace lagwarden
