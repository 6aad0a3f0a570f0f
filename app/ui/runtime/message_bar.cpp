#include "ui/runtime/message_bar.h"

#include <algorithm>

#include <QPainter>

#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/app_theme.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"
#include "ui/runtime/dialog_layer.h"

namespace lagwarden {

namespace {
constexpr int margin = 16;
constexpr int paddingX = 16;
constexpr int paddingY = 14;
constexpr int barMaximumWidth = 560;
constexpr int actionGap = 12;
} // namespace

MessageBar::MessageBar(QWidget *window)
    : WindowOverlay(window)
    , _text(new TextView(LagwardenType::sans(LagwardenColors::ink, 14), this))
    , _action(new ActionButton(this))
{
    setObjectName(QStringLiteral("message-bar"));
    _text->setObjectName(QStringLiteral("message-text"));
    _action->setLook(textButtonLook());
    _action->hide();
    _timer.setSingleShot(true);
    connect(&_timer, &QTimer::timeout, this, &MessageBar::dismiss);
}

void MessageBar::showMessage(const QString &text, MessageAction action, std::chrono::milliseconds duration)
{
    showMessage(text, duration);
    _onAction = std::move(action.onPressed);
    _action->setObjectName(action.key);
    _action->setContent(action.label, std::nullopt);
    _action->setAccessibleName(action.label);
    // The action may replace this message with its own outcome: it runs on a copy.
    _action->setOnPressed([this] {
        if (std::function<void()> run = _onAction)
            run();
    });
    _action->show();
    followWindow();
}

ActionButton *MessageBar::actionButton() const
{
    return _action->isHidden() ? nullptr : _action;
}

void MessageBar::showMessage(const QString &text, std::chrono::milliseconds duration, std::optional<QColor> background)
{
    _background = background;
    _onAction = {};
    _action->hide();
    _action->setOnPressed({});
    update();
    _text->setText(text);
    setAccessibleName(text);
    WindowOverlay::show();
    followWindow();
    raise();
    // Dialogs stay above the message.
    if (QWidget *window = hostWindow())
        for (QObject *child : window->children())
            if (auto *layer = qobject_cast<DialogLayer *>(child); layer && layer->isVisible())
                layer->raise();
    _timer.stop();
    if (duration.count() > 0)
        _timer.start(duration);
}

void MessageBar::dismiss()
{
    _timer.stop();
    hide();
}

QString MessageBar::text() const
{
    return _text->text();
}

void MessageBar::followWindow()
{
    QWidget *window = hostWindow();
    if (!window)
        return;
    const int width = std::max(0, std::min(barMaximumWidth, window->width() - 2 * margin));
    const int inner = std::max(0, width - 2 * paddingX);
    const bool acts = !_action->isHidden();
    // The action keeps its whole label at the end; the text wraps in what is left.
    const int actionWidth = acts ? std::min(_action->sizeHint().width(), inner / 2) : 0;
    const int textWidth = std::max(0, inner - (acts ? actionWidth + actionGap : 0));
    const int textHeight = _text->heightForWidth(textWidth);
    const int actionHeight = acts ? _action->sizeHint().height() : 0;
    const int contentHeight = std::max(textHeight, actionHeight);
    const int height = contentHeight + 2 * paddingY;
    setGeometry((window->width() - width) / 2, window->height() - margin - height, width, height);
    _text->setGeometry(paddingX, paddingY + (contentHeight - textHeight) / 2, textWidth, textHeight);
    if (acts)
        _action->setGeometry(
            width - paddingX - actionWidth, paddingY + (contentHeight - actionHeight) / 2, actionWidth, actionHeight);
}

void MessageBar::paintEvent(QPaintEvent *)
{
    static const AppTheme::SnackBar look = AppTheme::build().snackBar;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(LagwardenColors::border, 1));
    painter.setBrush(_background.value_or(look.background));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), look.radius, look.radius);
}

} // namespace lagwarden
