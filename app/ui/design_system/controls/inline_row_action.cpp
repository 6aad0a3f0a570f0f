#include "ui/design_system/controls/inline_row_action.h"

#include <algorithm>

#include <QEvent>
#include <QPainter>

#include "ui/design_system/layout/responsive_widget.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

namespace {
constexpr int paddingX = 12;
constexpr int paddingY = 9;
constexpr int rowMinimumHeight = 38;
constexpr int iconSide = 16;
constexpr int iconSpacing = 10;
constexpr int trailingSpacing = 8;
} // namespace

InlineRowAction::InlineRowAction(const InlineRowActionProps &props, QWidget *parent)
    : QAbstractButton(parent)
    , _label(new TextView(LagwardenType::listRow(), this))
    , _subtitle(new TextView(LagwardenType::interpretation(), this))
{
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    _label->setObjectName(QStringLiteral("label"));
    _subtitle->setObjectName(QStringLiteral("subtitle"));
    _subtitle->hide();
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_onTap)
            _onTap();
    });
    setProps(props);
}

void InlineRowAction::setProps(const InlineRowActionProps &props)
{
    if (props.key != _key) {
        _key = props.key;
        setObjectName(props.key);
    }
    setText(props.label);
    setAccessibleName(props.label);
    _label->setText(props.label);
    _subtitle->setText(props.subtitle.value_or(QString()));
    _subtitle->setVisible(props.subtitle.has_value());
    const bool iconsChanged
        = props.icon != _icon || props.trailingIcon != _trailingIcon || bool(props.onTap) != bool(_onTap);
    _icon = props.icon;
    _trailingIcon = props.trailingIcon;
    _onTap = props.onTap;
    setEnabled(bool(_onTap));
    const bool record = props.record && !_onTap;
    if (record != _record) {
        _record = record;
        setFocusPolicy(record ? Qt::NoFocus : Qt::StrongFocus);
        update();
    }
    if (iconsChanged) {
        updateGeometry();
        _arrange(width(), true);
        update();
    }
}

std::optional<AppIcon> InlineRowAction::shownTrailingIcon() const
{
    if (_trailingIcon)
        return _trailingIcon;
    if (_onTap)
        return AppIcon::outlined(QStringLiteral("chevron_right"));
    return std::nullopt;
}

int InlineRowAction::heightForWidth(int width) const
{
    return _arrange(width, false);
}

QSize InlineRowAction::sizeHint() const
{
    const int width = 2 * paddingX + (_icon ? iconSide + iconSpacing : 0)
        + int(std::max(_label->naturalWidth(), _subtitle->isHidden() ? 0.0 : _subtitle->naturalWidth()))
        + (shownTrailingIcon() ? trailingSpacing + iconSide : 0);
    return QSize(width, heightForWidth(width));
}

QSize InlineRowAction::minimumSizeHint() const
{
    return QSize(2 * paddingX, rowMinimumHeight);
}

int InlineRowAction::_arrange(int width, bool apply) const
{
    const int textX = paddingX + (_icon ? iconSide + iconSpacing : 0);
    const int textRight = width - paddingX - (shownTrailingIcon() ? trailingSpacing + iconSide : 0);
    const int textWidth = std::max(0, textRight - textX);
    const int labelHeight = heightOf(_label, textWidth);
    const int subtitleHeight = _subtitle->isHidden() ? 0 : 3 + heightOf(_subtitle, textWidth);
    const int textHeight = labelHeight + subtitleHeight;
    const int height = std::max(rowMinimumHeight, std::max(textHeight, iconSide) + 2 * paddingY);
    if (apply) {
        const int top = (height - textHeight) / 2;
        _label->setGeometry(textX, top, textWidth, labelHeight);
        if (!_subtitle->isHidden())
            _subtitle->setGeometry(textX, top + labelHeight + 3, textWidth, subtitleHeight - 3);
    }
    return height;
}

void InlineRowAction::resizeEvent(QResizeEvent *)
{
    _arrange(width(), true);
}

bool InlineRowAction::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        _arrange(width(), true);
        return true;
    }
    return QAbstractButton::event(event);
}

void InlineRowAction::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (_record) {
        // A line of a list: nothing that reads as a button.
        painter.fillRect(QRect(0, height() - 1, width(), 1), LagwardenColors::rule);
    } else {
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(LagwardenColors::borderStrong, 1));
        // The ink reaction on press and hover; an inert row has none.
        const double layer = !isEnabled() ? 0.0 : isDown() ? 0.10 : (underMouse() || hasFocus()) ? 0.05 : 0.0;
        painter.setBrush(layer > 0 ? withOpacity(LagwardenColors::ink, layer) : QColor(Qt::transparent));
        painter.drawRoundedRect(box, 8, 8);
    }
    const double middle = height() / 2.0;
    if (_icon)
        IconProvider::paint(
            painter, QRectF(paddingX, middle - iconSide / 2.0, iconSide, iconSide), *_icon, LagwardenColors::inkIcon);
    if (const auto trailing = shownTrailingIcon())
        IconProvider::paint(painter, QRectF(width() - paddingX - iconSide, middle - iconSide / 2.0, iconSide, iconSide),
            *trailing, LagwardenColors::inkFaint);
}

} // namespace lagwarden
