#include "ui/design_system/charts/sparkline.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

Sparkline::Sparkline(const SparklineProps &props, QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setFixedHeight(height);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _props.strokeWidth = -1; // forces the first setProps through
    setProps(props);
}

void Sparkline::setProps(const SparklineProps &props)
{
    if (props == _props)
        return;
    if (props.key != _props.key)
        setObjectName(props.key);
    const bool sizeChanged = props.width != _props.width || (props.values.size() < 2) != (_props.values.size() < 2);
    if (props.background != _props.background)
        setAttribute(Qt::WA_OpaquePaintEvent, props.background.alpha() == 255);
    _props = props;
    if (sizeChanged) {
        if (props.width)
            setFixedWidth(int(std::ceil(*props.width)));
        else {
            setMinimumWidth(0);
            setMaximumWidth(QWIDGETSIZE_MAX);
        }
        updateGeometry();
    }
    update();
}

QSize Sparkline::sizeHint() const
{
    if (_props.width)
        return QSize(int(std::ceil(*_props.width)), height);
    // Without a line there is nothing to give room to but the height.
    return QSize(_props.values.size() < 2 ? 0 : 80, height);
}

std::vector<QPointF> Sparkline::points(const std::vector<double> &values, QSizeF size, double strokeWidth)
{
    std::vector<QPointF> points;
    if (values.size() < 2)
        return points;
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    const double range = *high - *low;
    const double step = size.width() / double(values.size() - 1);
    for (size_t i = 0; i < values.size(); ++i) {
        const double t = range >= 1e-9 ? (values[i] - *low) / range : 0.5;
        points.emplace_back(step * double(i), (1.0 - t) * (size.height() - strokeWidth) + strokeWidth / 2.0);
    }
    return points;
}

void Sparkline::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (_props.background.alpha() > 0)
        painter.fillRect(rect(), _props.background);
    const std::vector<QPointF> line = points(_props.values, size(), _props.strokeWidth);
    if (line.empty())
        return;
    QPainterPath path(line.front());
    for (size_t i = 1; i < line.size(); ++i)
        path.lineTo(line[i]);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(
        withOpacity(_props.color, _props.opacity), _props.strokeWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

} // namespace lagwarden
