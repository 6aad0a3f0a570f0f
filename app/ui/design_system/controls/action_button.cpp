#include "ui/design_system/controls/action_button.h"

#include <algorithm>
#include <cmath>

#include <QEnterEvent>
#include <QPainter>

#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

namespace {
constexpr int iconSide = 18;
constexpr int iconSpacing = 9;
} // namespace

ActionButton::ActionButton(QWidget *parent)
    : QAbstractButton(parent)
    , _label(new TextView(LagwardenType::buttonLabel(), this))
{
    _label->setObjectName(QStringLiteral("label"));
    _label->setWraps(false);
    _label->setScalesDown(true);
    _label->setAlignment(Qt::AlignHCenter);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setEnabled(false);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_onPressed)
            _onPressed();
    });
}

void ActionButton::setLook(const ActionButtonLook &look)
{
    if (look == _look)
        return;
    _look = look;
    _restyle();
    updateGeometry();
    _place();
    update();
}

void ActionButton::setContent(const QString &label, const std::optional<AppIcon> &icon)
{
    if (label == text() && icon == _icon)
        return;
    setText(label);
    _label->setText(label);
    _icon = icon;
    setAccessibleName(label);
    updateGeometry();
    _place();
    update();
}

void ActionButton::setOnPressed(std::function<void()> onPressed)
{
    _onPressed = std::move(onPressed);
    setEnabled(bool(_onPressed));
}

QColor ActionButton::currentForeground() const
{
    return isEnabled() ? _look.foreground : _look.disabledForeground;
}

QColor ActionButton::currentBackground() const
{
    return isEnabled() ? _look.background : _look.disabledBackground;
}

QColor ActionButton::currentBorder() const
{
    return isEnabled() ? _look.border : _look.disabledBorder;
}

QSize ActionButton::sizeHint() const
{
    const int content = int(std::ceil(_label->naturalWidth())) + (_icon ? iconSide + iconSpacing : 0);
    const int height = std::max(iconSide, _label->sizeHint().height());
    return QSize(
        content + _look.padding.left() + _look.padding.right(), height + _look.padding.top() + _look.padding.bottom())
        .expandedTo(_look.minimumSize);
}

QSize ActionButton::minimumSizeHint() const
{
    // The label scales down: only the padding, the icon and the minimum size are fixed.
    const int fixed = _look.padding.left() + _look.padding.right() + (_icon ? iconSide + iconSpacing : 0);
    return QSize(fixed, 0).expandedTo(_look.minimumSize);
}

void ActionButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor border = currentBorder();
    painter.setPen(border.alpha() ? QPen(border, 1) : QPen(Qt::NoPen));
    painter.setBrush(currentBackground());
    painter.drawRoundedRect(box, _look.radius, _look.radius);
    // The platform's press, hover and focus reactions: a layer of the foreground colour.
    const double layer = !isEnabled() ? 0.0 : isDown() ? 0.10 : (_hovered || hasFocus()) ? 0.08 : 0.0;
    if (layer > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(currentForeground(), layer));
        painter.drawRoundedRect(box, _look.radius, _look.radius);
    }
    if (_icon) {
        const QRect labelGeometry = _label->geometry();
        const double contentWidth
            = std::min<double>(labelGeometry.width(), _label->naturalWidth() * _label->shownScale());
        const double x = labelGeometry.left() + (labelGeometry.width() - contentWidth) / 2.0 - iconSpacing - iconSide;
        IconProvider::paint(
            painter, QRectF(x, (height() - iconSide) / 2.0, iconSide, iconSide), *_icon, currentForeground());
    }
}

void ActionButton::resizeEvent(QResizeEvent *)
{
    _place();
}

void ActionButton::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange)
        _restyle();
    QAbstractButton::changeEvent(event);
}

void ActionButton::enterEvent(QEnterEvent *event)
{
    _hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ActionButton::leaveEvent(QEvent *event)
{
    _hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ActionButton::_restyle()
{
    _label->setTextStyle(_look.labelStyle.withColor(currentForeground()));
}

void ActionButton::_place()
{
    // Content as narrow as it can be, centred: the icon and its gap, then the label in what is left.
    const int inner = std::max(0, width() - _look.padding.left() - _look.padding.right());
    const int iconPart = _icon ? iconSide + iconSpacing : 0;
    const int labelWidth = std::min(std::max(0, inner - iconPart), int(std::ceil(_label->naturalWidth())));
    const int contentWidth = iconPart + labelWidth;
    const int left = _look.padding.left() + (inner - contentWidth) / 2 + iconPart;
    const int labelHeight = _label->heightForWidth(std::max(1, labelWidth));
    _label->setGeometry(left, (height() - labelHeight) / 2, labelWidth, labelHeight);
}

} // namespace lagwarden
