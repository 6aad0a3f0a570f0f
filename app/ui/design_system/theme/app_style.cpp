#include "ui/design_system/theme/app_style.h"

#include <algorithm>

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWheelEvent>

#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

namespace {

ButtonTheme::State buttonState(const QStyleOption *option)
{
    if (!(option->state & QStyle::State_Enabled))
        return ButtonTheme::State::disabled;
    if (option->state & (QStyle::State_Sunken | QStyle::State_On))
        return ButtonTheme::State::pressed;
    if (option->state & QStyle::State_MouseOver)
        return ButtonTheme::State::hovered;
    return ButtonTheme::State::enabled;
}

// The translucent layer of the foreground colour that shows hover, focus and press.
double stateLayerOpacity(const QStyleOption *option, ButtonTheme::State state)
{
    if (state == ButtonTheme::State::disabled)
        return 0.0;
    if (state == ButtonTheme::State::pressed)
        return 0.10;
    if (state == ButtonTheme::State::hovered || (option->state & QStyle::State_HasFocus))
        return 0.08;
    return 0.0;
}

// Fields that change their value with the wheel: a page scrolled with the pointer passing over one must
// not change it. They take the wheel once the user has focused them (a click or Tab); until then the
// wheel goes on to the page around them.
bool takesWheel(const QWidget *widget)
{
    return qobject_cast<const QComboBox *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)
        || qobject_cast<const QAbstractSlider *>(widget);
}

class WheelOnlyWhenFocused : public QObject {
public:
    static WheelOnlyWhenFocused *instance()
    {
        static auto *filter = new WheelOnlyWhenFocused(QCoreApplication::instance());
        return filter;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Wheel)
            return false;
        const auto *widget = static_cast<QWidget *>(watched);
        if (widget->hasFocus())
            return false;
        // Unaccepted, the event goes on to the parent: the scrolling page under the field.
        event->ignore();
        return true;
    }

private:
    using QObject::QObject;
};

} // namespace

void paintElevation(QPainter &painter, const QRectF &rect, qreal radius, int elevation, const QColor &color)
{
    if (elevation <= 0 || color.alpha() == 0)
        return;
    painter.save();
    painter.setPen(Qt::NoPen);
    // A few widening translucent layers stand in for a blur; together they add up to `color`.
    const int layers = 4;
    QColor layer = color;
    layer.setAlphaF(color.alphaF() / layers);
    for (int i = 0; i < layers; ++i) {
        const qreal spread = elevation * (i + 1) / qreal(layers);
        const QRectF shadow
            = rect.translated(0, elevation / 2.0).adjusted(-spread / 2, -spread / 2, spread / 2, spread);
        painter.setBrush(layer);
        painter.drawRoundedRect(shadow, radius + spread / 2, radius + spread / 2);
    }
    painter.restore();
}

AppStyle::AppStyle(AppTheme theme)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
    , _theme(std::move(theme))
{
}

AppTheme AppStyle::themeOf(const QWidget *widget)
{
    const QStyle *style = widget ? widget->style() : QApplication::style();
    if (const auto *appStyle = qobject_cast<const AppStyle *>(style))
        return appStyle->theme();
    return AppTheme::build();
}

ButtonRole AppStyle::roleOf(const QWidget *widget)
{
    if (!widget)
        return ButtonRole::outlined;
    const QVariant role = widget->property(buttonRoleProperty);
    return role.isValid() ? ButtonRole(role.toInt()) : ButtonRole::outlined;
}

const ButtonTheme &AppStyle::buttonTheme(ButtonRole role) const
{
    switch (role) {
    case ButtonRole::filled:
        return _theme.filledButton;
    case ButtonRole::text:
        return _theme.textButton;
    case ButtonRole::outlined:
        break;
    }
    return _theme.outlinedButton;
}

void AppStyle::polish(QWidget *widget)
{
    QProxyStyle::polish(widget);
    if (qobject_cast<QPushButton *>(widget))
        widget->setAttribute(Qt::WA_Hover);
    if (takesWheel(widget)) {
        // The wheel alone never focuses them (their default, Qt::WheelFocus, would).
        if (widget->focusPolicy() == Qt::WheelFocus)
            widget->setFocusPolicy(Qt::StrongFocus);
        widget->installEventFilter(WheelOnlyWhenFocused::instance());
    }
}

void AppStyle::unpolish(QWidget *widget)
{
    if (takesWheel(widget))
        widget->removeEventFilter(WheelOnlyWhenFocused::instance());
    QProxyStyle::unpolish(widget);
}

void AppStyle::drawControl(
    ControlElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    switch (element) {
    case CE_PushButtonBevel: {
        const ButtonTheme &look = buttonTheme(roleOf(widget));
        const ButtonTheme::State state = buttonState(option);
        const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        paintElevation(*painter, box, look.radius, look.elevation(state), look.shadowColor);
        painter->setPen(look.border.alpha() ? QPen(look.border, 1) : QPen(Qt::NoPen));
        painter->setBrush(look.backgroundFor(state));
        painter->drawRoundedRect(box, look.radius, look.radius);
        if (const double layer = stateLayerOpacity(option, state); layer > 0) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(withOpacity(look.foregroundFor(state), layer));
            painter->drawRoundedRect(box, look.radius, look.radius);
        }
        painter->restore();
        return;
    }
    case CE_PushButtonLabel: {
        const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option);
        if (!button)
            break;
        const ButtonTheme &look = buttonTheme(roleOf(widget));
        const QColor foreground = look.foregroundFor(buttonState(option));
        QStyleOptionButton copy = *button;
        copy.palette.setColor(QPalette::ButtonText, foreground);
        copy.palette.setColor(QPalette::WindowText, foreground);
        copy.state &= ~State_HasFocus;
        QProxyStyle::drawControl(element, &copy, painter, widget);
        return;
    }
    case CE_ShapedFrame: {
        const auto *frame = qstyleoption_cast<const QStyleOptionFrame *>(option);
        if (frame && (frame->frameShape == QFrame::HLine || frame->frameShape == QFrame::VLine)) {
            const QRect r = option->rect;
            const int thickness = _theme.divider.thickness;
            const QRect line = frame->frameShape == QFrame::HLine
                ? QRect(r.left(), r.center().y(), r.width(), thickness)
                : QRect(r.center().x(), r.top(), thickness, r.height());
            painter->fillRect(line, _theme.divider.color);
            return;
        }
        break;
    }
    case CE_ProgressBarGroove:
        painter->fillRect(option->rect, _theme.progress.linearTrack);
        return;
    case CE_ProgressBarContents: {
        const auto *bar = qstyleoption_cast<const QStyleOptionProgressBar *>(option);
        if (!bar)
            break;
        const qint64 range = qint64(bar->maximum) - bar->minimum;
        QRect filled = option->rect;
        if (range <= 0)
            break; // indeterminate: Fusion animates its bar in the palette's highlight, the accent
        const double fraction = double(qint64(bar->progress) - bar->minimum) / double(range);
        filled.setWidth(int(option->rect.width() * std::clamp(fraction, 0.0, 1.0)));
        painter->fillRect(filled, _theme.progress.color);
        return;
    }
    case CE_ProgressBarLabel:
        return;
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void AppStyle::drawPrimitive(
    PrimitiveElement element, const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    // The window's focus ring (FocusRing) shows the keyboard focus on every control in one look; Fusion's
    // square frame would draw a second one, unlike it.
    if (element == PE_FrameFocusRect)
        return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

QSize AppStyle::sizeFromContents(
    ContentsType type, const QStyleOption *option, const QSize &size, const QWidget *widget) const
{
    if (type == CT_PushButton) {
        const ButtonTheme &look = buttonTheme(roleOf(widget));
        const QSize padded(size.width() + look.padding.left() + look.padding.right(),
            size.height() + look.padding.top() + look.padding.bottom());
        return padded.expandedTo(look.minimumSize);
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

int AppStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    switch (metric) {
    case PM_ButtonShiftHorizontal:
    case PM_ButtonShiftVertical:
        return 0;
    case PM_ButtonIconSize:
        return 18;
    default:
        break;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

} // namespace lagwarden
