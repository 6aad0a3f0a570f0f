#include "ui/runtime/dialog_layer.h"

#include <algorithm>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "core/async.h"
#include "l10n/app_strings.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/layout/responsive_widget.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_type.h"

namespace lagwarden {

namespace {

constexpr int cardPadding = 24;
constexpr int cardRadius = 16;
constexpr int iconSide = 24;
constexpr int actionSpacing = 8;

// One dialog: icon, title, message, content and the action buttons, laid out for its width.
class DialogCard : public ResponsiveWidget {
public:
    DialogCard(const DialogRequest &request, QWidget *parent)
        : ResponsiveWidget(parent)
        , _icon(request.icon)
        , _iconColor(request.iconColor)
    {
        setObjectName(request.key);
        setAttribute(Qt::WA_StyledBackground, false);
        if (!request.title.isEmpty()) {
            _title = new TextView(LagwardenType::sectionHeading(), this);
            _title->setObjectName(QStringLiteral("dialog-title"));
            _title->setText(request.title);
        }
        if (!request.message.isEmpty()) {
            _message = new TextView(LagwardenType::bodyPanel(), this);
            _message->setObjectName(QStringLiteral("dialog-message"));
            _message->setText(request.message);
        }
        _content = request.content;
        adopt(this, _content);
    }

    QList<ActionButton *> buttons;

protected:
    int arrange(int width, bool apply) const override
    {
        const int inner = std::max(0, width - 2 * cardPadding);
        int y = cardPadding;
        if (_icon) {
            y += iconSide + 16;
        }
        const QList<std::pair<QWidget *, int>> parts { { _title, 0 }, { _message, 16 }, { _content, 16 } };
        bool first = true;
        for (const auto &[view, gap] : parts) {
            if (!view)
                continue;
            if (!first)
                y += gap;
            first = false;
            const int height = heightOf(view, inner);
            if (apply)
                view->setGeometry(cardPadding, y, inner, height);
            y += height;
        }
        if (!buttons.isEmpty()) {
            y += 24;
            int tallest = 0;
            int total = -actionSpacing;
            for (const ActionButton *button : buttons) {
                tallest = std::max(tallest, button->sizeHint().height());
                total += button->sizeHint().width() + actionSpacing;
            }
            if (total <= inner) {
                // Right-aligned, 8 px apart, centred on one line.
                int right = width - cardPadding;
                for (auto it = buttons.crbegin(); it != buttons.crend(); ++it) {
                    const QSize hint = (*it)->sizeHint();
                    right -= hint.width();
                    if (apply)
                        (*it)->setGeometry(right, y + (tallest - hint.height()) / 2, hint.width(), hint.height());
                    right -= actionSpacing;
                }
                y += tallest;
            } else {
                // Too wide for one line (a long translation, a narrow window): one above the other in their
                // order, right-aligned, each as wide as it fits.
                bool firstLine = true;
                for (ActionButton *button : buttons) {
                    if (!firstLine)
                        y += actionSpacing;
                    firstLine = false;
                    const QSize hint = button->sizeHint();
                    const int buttonWidth = std::min(hint.width(), inner);
                    if (apply)
                        button->setGeometry(width - cardPadding - buttonWidth, y, buttonWidth, hint.height());
                    y += hint.height();
                }
            }
        }
        return y + cardPadding;
    }

    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(LagwardenColors::border, 1));
        painter.setBrush(LagwardenColors::surface);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), cardRadius, cardRadius);
        if (_icon)
            IconProvider::paint(painter, QRectF((width() - iconSide) / 2.0, cardPadding, iconSide, iconSide), *_icon,
                _iconColor.isValid() ? _iconColor : LagwardenColors::accent);
    }

private:
    std::optional<AppIcon> _icon;
    QColor _iconColor;
    TextView *_title = nullptr;
    TextView *_message = nullptr;
    QPointer<QWidget> _content;
};

} // namespace

struct DialogLayer::Open {
    DialogCard *card = nullptr;
    bool dismissible = true;
    int width = 0;
    Completion<std::optional<int>> answer;
    QPointer<QWidget> previousFocus;
};

DialogLayer::DialogLayer(QWidget *window)
    : WindowOverlay(window)
{
    setObjectName(QStringLiteral("dialog-layer"));
    setFocusPolicy(Qt::StrongFocus);
}

DialogLayer::~DialogLayer()
{
    // Nobody waits forever: every open dialog answers "none" as the window goes.
    for (auto &open : _dialogs)
        open->answer.set(std::nullopt);
}

QCoro::Task<std::optional<int>> DialogLayer::show(DialogRequest request)
{
    auto open = std::make_unique<Open>();
    open->dismissible = request.dismissible;
    open->width = request.width;
    open->previousFocus = hostWindow() ? hostWindow()->focusWidget() : nullptr;
    open->card = new DialogCard(request, this);
    Open *raw = open.get();
    for (const DialogAction &action : request.actions) {
        auto *button = new ActionButton(raw->card);
        button->setObjectName(action.key);
        button->setLook(action.style == DialogActionStyle::filled ? filledButtonLook()
                : action.style == DialogActionStyle::outlined     ? outlinedButtonLook(false, false)
                                                                  : textButtonLook());
        button->setContent(action.label, action.icon);
        const QPointer<DialogLayer> self(this);
        const int answer = action.answer;
        const bool closes = action.closes;
        const std::function<void()> onPressed = action.onPressed;
        std::function<void()> press;
        if (action.enabled)
            press = [self, raw, answer, closes, onPressed] {
                if (onPressed)
                    onPressed();
                if (self && closes)
                    self->_close(raw, answer);
            };
        button->setOnPressed(press);
        raw->card->buttons.append(button);
    }
    for (auto &other : _dialogs)
        other->card->hide();
    Completion<std::optional<int>> answer = raw->answer;
    _dialogs.push_back(std::move(open));
    followWindow();
    WindowOverlay::show();
    raise();
    raw->card->show();
    _placeTop();
    // Focus goes to the last action (the confirming one), else to the layer, so Escape reaches it.
    if (!raw->card->buttons.isEmpty() && raw->card->buttons.constLast()->isEnabled())
        raw->card->buttons.constLast()->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
    co_return co_await answer.wait();
}

QCoro::Task<bool> DialogLayer::confirm(ConfirmDialogProps props)
{
    DialogRequest request;
    request.key = props.key;
    request.title = props.title;
    request.message = props.message;
    request.content = props.content;
    request.width = props.width;
    const QString cancel = props.cancelLabel ? *props.cancelLabel : appStrings(this).deskCancel();
    DialogAction no;
    no.key = props.key + QStringLiteral("-cancel");
    no.label = cancel;
    no.answer = 0;
    DialogAction yes;
    yes.key = props.key + QStringLiteral("-confirm");
    yes.label = props.confirmLabel;
    yes.style = DialogActionStyle::filled;
    yes.icon = props.confirmIcon;
    yes.answer = 1;
    request.actions = { no, yes };
    return _confirmed(show(std::move(request)));
}

QCoro::Task<bool> DialogLayer::_confirmed(QCoro::Task<std::optional<int>> answer)
{
    const std::optional<int> given = co_await std::move(answer);
    co_return given == 1;
}

QWidget *DialogLayer::topDialog() const
{
    return _dialogs.empty() ? nullptr : _dialogs.back()->card;
}

void DialogLayer::closeTop(std::optional<int> answer)
{
    if (!_dialogs.empty())
        _close(_dialogs.back().get(), answer);
}

void DialogLayer::close(const QWidget *dialog, std::optional<int> answer)
{
    for (const auto &open : _dialogs)
        if (open->card == dialog) {
            _close(open.get(), answer);
            return;
        }
}

bool DialogLayer::isOpen(const QWidget *dialog) const
{
    return std::any_of(_dialogs.begin(), _dialogs.end(), [dialog](const auto &open) { return open->card == dialog; });
}

void DialogLayer::closeAll()
{
    while (!_dialogs.empty())
        _close(_dialogs.back().get(), std::nullopt);
}

void DialogLayer::_close(Open *open, std::optional<int> answer)
{
    const auto found
        = std::find_if(_dialogs.begin(), _dialogs.end(), [open](const auto &item) { return item.get() == open; });
    if (found == _dialogs.end())
        return;
    std::unique_ptr<Open> closing = std::move(*found);
    _dialogs.erase(found);
    closing->card->hide();
    // Deleted later: the button that closed it is still on the stack.
    closing->card->deleteLater();
    closing->answer.set(answer);
    if (_dialogs.empty()) {
        hide();
        if (closing->previousFocus)
            closing->previousFocus->setFocus(Qt::OtherFocusReason);
    } else {
        _dialogs.back()->card->show();
        _placeTop();
    }
}

void DialogLayer::_placeTop()
{
    if (_dialogs.empty())
        return;
    const Open &top = *_dialogs.back();
    const int available = std::max(0, width() - 48);
    const int wanted = top.width > 0 ? top.width + 2 * cardPadding : 440;
    const int cardWidth = std::clamp(wanted, std::min(280, available), std::max(std::min(280, available), available));
    const int cardHeight = std::min(top.card->heightForWidth(cardWidth), std::max(0, height() - 48));
    top.card->setGeometry((width() - cardWidth) / 2, (height() - cardHeight) / 2, cardWidth, cardHeight);
}

void DialogLayer::followWindow()
{
    WindowOverlay::followWindow();
    _placeTop();
}

bool DialogLayer::event(QEvent *event)
{
    // The card on top asks again for its size when its content changed (a picture attached, an error
    // shown): place it anew, so it grows or shrinks with the content and stays in the middle.
    if (event->type() == QEvent::LayoutRequest) {
        _placeTop();
        return true;
    }
    return WindowOverlay::event(event);
}

void DialogLayer::paintEvent(QPaintEvent *)
{
    // The dimmed window behind the dialog.
    QPainter(this).fillRect(rect(), QColor::fromRgba(0x8A000000));
}

void DialogLayer::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (_dialogs.empty())
        return;
    Open *top = _dialogs.back().get();
    if (top->dismissible && !top->card->geometry().contains(event->position().toPoint()))
        _close(top, std::nullopt);
}

void DialogLayer::keyPressEvent(QKeyEvent *event)
{
    event->accept();
    if (event->key() == Qt::Key_Escape && !_dialogs.empty() && _dialogs.back()->dismissible)
        _close(_dialogs.back().get(), std::nullopt);
}

bool DialogLayer::focusNextPrevChild(bool next)
{
    // Tab stays inside the dialog on top.
    if (_dialogs.empty())
        return WindowOverlay::focusNextPrevChild(next);
    QList<QWidget *> focusable;
    for (QWidget *child : _dialogs.back()->card->findChildren<QWidget *>())
        if (child->isVisible() && child->isEnabled() && (child->focusPolicy() & Qt::TabFocus))
            focusable.append(child);
    if (focusable.isEmpty())
        return true;
    const int current = int(focusable.indexOf(focusWidget()));
    const int count = int(focusable.size());
    const int target = current < 0 ? 0 : (current + (next ? 1 : count - 1)) % count;
    focusable[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

} // namespace lagwarden
