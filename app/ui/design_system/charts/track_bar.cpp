#include "ui/design_system/charts/track_bar.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

namespace lagwarden {

TrackBar::TrackBar(const TrackBarProps &props, QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _props.height = -1; // forces the first setProps through
    setProps(props);
}

void TrackBar::setProps(const TrackBarProps &props)
{
    if (props == _props)
        return;
    if (props.key != _props.key)
        setObjectName(props.key);
    if (props.height != _props.height)
        setFixedHeight(int(std::ceil(props.height)));
    _props = props;
    update();
}

QSize TrackBar::sizeHint() const
{
    return QSize(100, int(std::ceil(_props.height)));
}

double TrackBar::fillWidth(double fraction, double width)
{
    return std::clamp(std::isnan(fraction) ? 0.0 : fraction, 0.0, 1.0) * width;
}

void TrackBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const double radius = height() / 2.0;
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    painter.setClipPath(shape);
    painter.fillRect(rect(), _props.trackColor);
    painter.fillRect(QRectF(0, 0, fillWidth(_props.fraction, width()), height()), _props.color);
}

} // namespace lagwarden
