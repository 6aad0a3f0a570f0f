#include "ui/design_system/theme/icon_view.h"

#include <QEvent>
#include <QPainter>

namespace lagwarden {

IconView::IconView(const AppIcon &icon, int size, const QColor &color, QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setIcon(icon, size, color);
}

void IconView::setIcon(const AppIcon &icon, int size, const QColor &color)
{
    if (icon == _icon && size == _size && color == _color)
        return;
    _icon = icon;
    _color = color;
    if (size != _size) {
        _size = size;
        updateGeometry();
    }
    setFixedSize(_size, _size);
    update();
}

bool IconView::event(QEvent *event)
{
    // A tooltip needs the pointer: an icon that has one takes hover events, one without lets them through.
    if (event->type() == QEvent::ToolTipChange)
        setAttribute(Qt::WA_TransparentForMouseEvents, toolTip().isEmpty());
    return QWidget::event(event);
}

void IconView::paintEvent(QPaintEvent *)
{
    if (_icon.name.isEmpty())
        return;
    QPainter painter(this);
    IconProvider::paint(painter, QRectF(0, 0, _size, _size), _icon, _color);
}

} // namespace lagwarden
