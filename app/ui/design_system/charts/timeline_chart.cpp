#include "ui/design_system/charts/timeline_chart.h"

#include <QPainter>

#include "ui/design_system/charts/chart_style.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

TimelineChart::TimelineChart(const TimelineChartProps &props, QWidget *parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _props.height = -1; // forces the first setProps through
    setProps(props);
}

void TimelineChart::setProps(const TimelineChartProps &props)
{
    if (props == _props)
        return;
    if (props.key != _props.key)
        setObjectName(props.key);
    if (props.height != _props.height) {
        setFixedHeight(std::max(0, props.height));
        updateGeometry();
    }
    _props = props;
    _plot.invalidate();
    update();
}

double TimelineChart::ceiling() const
{
    return ChartGeometry::timelineCeiling(_props.values, _props.events, _props.gridLines);
}

QSize TimelineChart::sizeHint() const
{
    return QSize(400, std::max(0, _props.height));
}

ChartCaptions TimelineChart::paint(QPainter &painter, QSizeF size, const TimelineChartProps &props)
{
    using G = ChartGeometry;
    const double width = size.width();
    const double plotHeight = props.axisLabels.isEmpty() ? size.height() : size.height() - G::captionStrip;
    const double plotWidth = width - G::gutter;
    const double ceiling = G::timelineCeiling(props.values, props.events, props.gridLines);
    if (!(plotHeight > 0) || !(plotWidth > 0) || !(ceiling > 0))
        return {};
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    ChartCaptions captions = ChartStyle::grid(painter, width, plotHeight, ceiling, props.gridLines, props.unit);

    for (const TimelineBand &band : props.bands) {
        const QRectF area = G::timelineBandRect(band, plotWidth, plotHeight);
        painter.fillRect(area, withOpacity(LagwardenColors::danger, 0.10));
        ChartStyle::hairline(painter, area.topLeft(), area.bottomLeft(), withOpacity(LagwardenColors::danger, 0.45));
    }

    const QPolygonF line = G::timelinePoints(props.values, ceiling, plotWidth, plotHeight);
    if (line.size() == 1) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(props.color);
        painter.drawEllipse(line.constFirst(), 3.5, 3.5);
    } else if (line.size() > 1) {
        QPolygonF area = line;
        area.append(QPointF(line.constLast().x(), plotHeight));
        area.append(QPointF(line.constFirst().x(), plotHeight));
        painter.setPen(Qt::NoPen);
        painter.setBrush(withOpacity(props.color, 0.06));
        painter.drawPolygon(area);
        painter.setPen(ChartStyle::seriesPaint(props.color, 1.6));
        painter.setBrush(Qt::NoBrush);
        painter.drawPolyline(line);
    }

    painter.setPen(Qt::NoPen);
    painter.setBrush(LagwardenColors::caution);
    for (const TimelineEvent &event : props.events)
        painter.drawEllipse(
            QPointF(G::timelineX(event.position, plotWidth), G::valueY(event.value, ceiling, plotHeight)), 3.5, 3.5);

    const int count = int(props.axisLabels.size());
    for (int i = 0; i < count; ++i) {
        const G::AxisCaption caption = G::axisCaption(i, count, plotWidth);
        captions.add(props.axisLabels[i],
            ChartStyle::text(painter, props.axisLabels[i], QPointF(caption.x, plotHeight + 4),
                LagwardenType::monoAxis(), caption.align, 90));
    }
    painter.restore();
    return captions;
}

void TimelineChart::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    _plot.draw(painter, *this, [this](QPainter &plot, QSizeF size) { _captions = paint(plot, size, _props); });
}

} // namespace lagwarden
