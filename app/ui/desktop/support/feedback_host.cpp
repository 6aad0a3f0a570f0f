#include "ui/desktop/support/feedback_host.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/async.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "services/account/service_exchange.h"
#include "services/support/feedback_service.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/theme/app_icons.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/desktop/support/feedback_copy.h"
#include "ui/runtime/dialog_layer.h"

namespace lagwarden {

namespace {

constexpr int edgeInset = 16;

// A raised pill over the content: the icon and the label, or the icon alone, centred (the button leaves a
// gap after its icon for the label, which the compact form's right padding gives back).
ActionButtonLook floatingButtonLook(bool compact)
{
    ActionButtonLook look;
    look.background = LagwardenColors::surface;
    look.foreground = LagwardenColors::inkSoft;
    look.border = LagwardenColors::borderStrong;
    look.disabledBackground = look.background;
    look.disabledForeground = LagwardenColors::inkFaint;
    look.disabledBorder = look.border;
    look.padding = compact ? QMargins(11, 11, 2, 11) : QMargins(14, 9, 18, 9);
    look.radius = 18;
    look.labelStyle = LagwardenType::sans(look.foreground, 13, 500);
    return look;
}
constexpr int textLimit = 2000;
constexpr int previewHeight = 140;

// The dialog's content: the text, the screenshot and the two buttons, rebuilt in place from its state.
class FeedbackDialog : public QWidget {
public:
    FeedbackDialog(FeedbackCopy copy, const QString &sendLabel, QString screen, QPointer<FeedbackService> service,
        std::function<QByteArray()> capture, std::function<void(const QString &)> sink)
        : _copy(std::move(copy))
        , _screen(std::move(screen))
        , _service(std::move(service))
        , _captureScreen(std::move(capture))
        , _sink(std::move(sink))
    {
        setObjectName(QStringLiteral("feedback-dialog-content"));
        setFixedWidth(420);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(12);
        _intro = new QLabel(_copy[1], this);
        _intro->setWordWrap(true);
        column->addWidget(_intro);
        _text = new QPlainTextEdit(this);
        _text->setObjectName(QStringLiteral("feedback-text"));
        _text->setPlaceholderText(_copy[2]);
        _text->setFixedHeight(_text->fontMetrics().lineSpacing() * 5 + 16);
        column->addWidget(_text);
        _counter = new QLabel(this);
        _counter->setObjectName(QStringLiteral("feedback-counter"));
        column->addWidget(_counter, 0, Qt::AlignRight);
        _captureButton = new QPushButton(_copy[3], this);
        _captureButton->setObjectName(QStringLiteral("feedback-capture"));
        column->addWidget(_captureButton, 0, Qt::AlignLeft);
        _preview = new QLabel(this);
        _preview->setObjectName(QStringLiteral("feedback-preview"));
        _preview->setAccessibleDescription(_copy[3]);
        column->addWidget(_preview, 0, Qt::AlignLeft);
        _remove = new QPushButton(_copy[4], this);
        _remove->setObjectName(QStringLiteral("feedback-remove"));
        _remove->setFlat(true);
        column->addWidget(_remove, 0, Qt::AlignLeft);
        _progress = new QProgressBar(this);
        _progress->setObjectName(QStringLiteral("feedback-progress"));
        _progress->setRange(0, 0);
        _progress->setTextVisible(false);
        column->addWidget(_progress);
        _error = new QLabel(this);
        _error->setObjectName(QStringLiteral("feedback-error"));
        _error->setWordWrap(true);
        QPalette errorPalette = _error->palette();
        errorPalette.setColor(QPalette::WindowText, LagwardenColors::danger);
        _error->setPalette(errorPalette);
        column->addWidget(_error);
        _thanks = new QLabel(this);
        _thanks->setObjectName(QStringLiteral("feedback-thanks"));
        _thanks->setWordWrap(true);
        column->addWidget(_thanks);
        auto *actions = new QHBoxLayout;
        actions->addStretch(1);
        _close = new QPushButton(_copy.close, this);
        _close->setObjectName(QStringLiteral("feedback-close"));
        _close->setFlat(true);
        actions->addWidget(_close);
        _sendButton = new QPushButton(sendLabel, this);
        _sendButton->setObjectName(QStringLiteral("feedback-send"));
        _sendButton->setDefault(true);
        actions->addWidget(_sendButton);
        column->addLayout(actions);

        connect(_text, &QPlainTextEdit::textChanged, this, [this] {
            // At most textLimit characters, as typed or pasted.
            const QString typed = _text->toPlainText();
            if (typed.size() > textLimit) {
                _text->setPlainText(typed.left(textLimit));
                _text->moveCursor(QTextCursor::End);
                return;
            }
            if (!_started) {
                _started = true;
                _sink(QStringLiteral("feedback.started"));
            }
            _refresh();
        });
        connect(_captureButton, &QPushButton::clicked, this, &FeedbackDialog::_capture);
        connect(_remove, &QPushButton::clicked, this, [this] {
            _screenshot.reset();
            _refresh();
        });
        connect(_sendButton, &QPushButton::clicked, this,
            [this] { detach(_send(QPointer<FeedbackDialog>(this)), QStringLiteral("feedback send")); });
        connect(_close, &QPushButton::clicked, this, [this] {
            if (closeDialog)
                closeDialog();
        });
        _refresh();
        _text->setFocus();
    }

    std::function<void()> closeDialog;

private:
    void _refresh()
    {
        const bool hasText = !_text->toPlainText().trimmed().isEmpty();
        _intro->setVisible(!_sent);
        _text->setVisible(!_sent);
        _text->setReadOnly(_busy);
        _text->setEnabled(!_busy);
        _counter->setVisible(!_sent);
        _counter->setText(QStringLiteral("%1/%2").arg(_text->toPlainText().size()).arg(textLimit));
        _captureButton->setVisible(!_sent && !_screenshot);
        _captureButton->setEnabled(!_busy);
        _preview->setVisible(!_sent && _screenshot.has_value());
        _remove->setVisible(!_sent && _screenshot.has_value());
        _remove->setEnabled(!_busy);
        _progress->setVisible(_busy);
        _error->setVisible(_error->text().size() > 0 && !_sent);
        _thanks->setVisible(_sent);
        _thanks->setText(_screenshotSaved ? _copy[7] : _copy[7] + QStringLiteral("\n") + _copy[6]);
        _close->setEnabled(!_busy);
        _sendButton->setVisible(!_sent);
        _sendButton->setEnabled(!_busy && (hasText || _screenshot));
        adjustSize();
    }

    void _capture()
    {
        _busy = true;
        _error->clear();
        _refresh();
        try {
            const QByteArray png = _captureScreen();
            _screenshot = png;
            QPixmap picture;
            picture.loadFromData(png, "PNG");
            _preview->setPixmap(picture.scaledToHeight(previewHeight, Qt::SmoothTransformation));
            _sink(QStringLiteral("feedback.screenshot_added"));
        } catch (...) {
            _error->setText(_copy[5]);
        }
        _busy = false;
        _refresh();
    }

    static QCoro::Task<void> _send(QPointer<FeedbackDialog> self)
    {
        if (!self || !self->_service)
            co_return;
        self->_busy = true;
        self->_error->clear();
        self->_refresh();
        const auto sink = self->_sink;
        bool failed = false;
        bool notConfigured = false;
        bool saved = true;
        try {
            QCoro::Task<bool> sending
                = self->_service->send(self->_screen, self->_screenshot, self->_text->toPlainText());
            saved = co_await std::move(sending);
        } catch (const ServiceRequestError &error) {
            failed = true;
            notConfigured = error.failure() == ServiceFailure::notConfigured;
        } catch (...) {
            failed = true;
        }
        sink(failed ? QStringLiteral("feedback.send_failed") : QStringLiteral("feedback.sent"));
        if (!self)
            co_return;
        if (failed) {
            // Without a site there is nothing to try again: say what is missing.
            self->_error->setText(notConfigured ? appStrings(self).vizServiceNotConfigured() : self->_copy[5]);
        } else {
            self->_sent = true;
            self->_screenshotSaved = saved;
        }
        self->_busy = false;
        self->_refresh();
    }

    FeedbackCopy _copy;
    QString _screen;
    QPointer<FeedbackService> _service;
    std::function<QByteArray()> _captureScreen;
    std::function<void(const QString &)> _sink;
    std::optional<QByteArray> _screenshot;
    bool _busy = false;
    bool _sent = false;
    bool _started = false;
    bool _screenshotSaved = true;

    QLabel *_intro;
    QPlainTextEdit *_text;
    QLabel *_counter;
    QPushButton *_captureButton;
    QLabel *_preview;
    QPushButton *_remove;
    QProgressBar *_progress;
    QLabel *_error;
    QLabel *_thanks;
    QPushButton *_close;
    QPushButton *_sendButton;
};

} // namespace

FeedbackHost::FeedbackHost(QWidget *content, MakeService makeService, QWidget *parent)
    : QWidget(parent)
    , _content(content)
    , _button(new ActionButton(this))
    , _makeService(std::move(makeService))
{
    setObjectName(QStringLiteral("feedback-host"));
    _content->setParent(this);
    _content->setObjectName(
        _content->objectName().isEmpty() ? QStringLiteral("feedback-capture-area") : _content->objectName());
    _button->setObjectName(QStringLiteral("feedback-button"));
    _button->setCursor(Qt::PointingHandCursor);
    _button->setOnPressed([this] { _show(); });
    _button->raise();
    setProps({});
}

FeedbackHost::~FeedbackHost()
{
    if (_feedback)
        _feedback->dispose();
}

void FeedbackHost::setProps(FeedbackHostProps props)
{
    _props = std::move(props);
    const FeedbackCopy copy = feedbackCopy(this);
    _button->setToolTip(copy[0]);
    _place();
}

void FeedbackHost::_place()
{
    _content->setGeometry(rect());
    const bool compact = width() < _props.compactWidth;
    _button->setLook(floatingButtonLook(compact));
    _button->setContent(compact ? QString() : feedbackCopy(this)[0], AppIcon::outlined(QStringLiteral("feedback")));
    const QSize size = _button->sizeHint();
    _button->setGeometry(width() - edgeInset - _props.clearRight - size.width(),
        height() - std::max(edgeInset, 8) - _props.lift - size.height(), size.width(), size.height());
    _button->raise();
}

void FeedbackHost::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _place();
}

void FeedbackHost::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!std::exchange(_shownOnce, true))
        _send(QStringLiteral("feedback.shown"));
}

void FeedbackHost::_send(const QString &event) const
{
    if (_props.eventSink)
        _props.eventSink(event);
}

FeedbackService *FeedbackHost::_service()
{
    if (!_feedback && _makeService)
        _feedback = _makeService();
    return _feedback.get();
}

QByteArray FeedbackHost::capturePng(QWidget *content, double ratio)
{
    const QSize size = content->size();
    QByteArray png;
    // The image goes when this returns, before the caller tries the next ratio.
    QImage image(QSize(std::max(1, int(size.width() * ratio)), std::max(1, int(size.height() * ratio))),
        QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.scale(ratio, ratio);
    content->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.end();
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        png.clear();
    return png;
}

QByteArray FeedbackHost::_capture(qsizetype limit) const
{
    for (const double ratio : { 1.0, 0.6, 0.4 }) {
        const QByteArray png = capturePng(_content, ratio);
        if (!png.isEmpty() && png.size() <= limit)
            return png;
    }
    throw FeedbackException("no screenshot small enough");
}

void FeedbackHost::_show()
{
    if (_dialogOpen)
        return;
    detach(_runDialog(), QStringLiteral("feedback dialog"));
}

QCoro::Task<void> FeedbackHost::_runDialog()
{
    QPointer<FeedbackHost> self(this);
    _dialogOpen = true;
    _send(QStringLiteral("feedback.opened"));
    const FeedbackCopy copy = feedbackCopy(this);
    auto sink = [self](const QString &event) {
        if (self)
            self->_send(event);
    };
    auto *content = new FeedbackDialog(
        copy, appStrings(this).deskSend(), _props.screenName, QPointer<FeedbackService>(_service()),
        [self]() -> QByteArray {
            if (!self)
                throw FeedbackException("the window closed");
            return self->_capture();
        },
        sink);
    DialogRequest request;
    request.key = QStringLiteral("feedback-dialog");
    request.title = copy[0];
    request.content = content;
    request.width = 420; // the content's own width; the card adds its padding
    QPointer<DialogLayer> layer = DialogLayer::of(this);
    std::exception_ptr failure;
    try {
        QCoro::Task<std::optional<int>> shown = layer->show(std::move(request));
        QPointer<QWidget> dialog = layer->topDialog();
        content->closeDialog = [layer, dialog] {
            if (layer && dialog)
                layer->close(dialog, std::nullopt);
        };
        co_await std::move(shown);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        _dialogOpen = false;
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace lagwarden
