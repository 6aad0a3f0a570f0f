#include "ui/design_system/charts/chart_style.h"

#include <algorithm>
#include <cmath>

#include <QFontMetricsF>
#include <QPainter>
#include <QWidget>

#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

QPen ChartStyle::seriesPaint(const QColor &color, double width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void ChartStyle::dashedLine(QPainter &painter, QPointF from, QPointF to)
{
    const auto segments = ChartGeometry::dashes(from, to);
    if (segments.isEmpty())
        return;
    painter.save();
    painter.setPen(QPen(withOpacity(LagwardenColors::good, 0.55), 1, Qt::SolidLine, Qt::FlatCap));
    for (const auto &[start, end] : segments)
        painter.drawLine(start, end);
    painter.restore();
}

QPen ChartStyle::baseline()
{
    return QPen(LagwardenColors::borderStrong, 1);
}

double ChartStyle::textWidth(const QPainter &painter, const QString &text, const TextStyle &style)
{
    return QFontMetricsF(style.font(), painter.device()).horizontalAdvance(text);
}

void ChartCaptions::add(const QString &text, const QString &drawn)
{
    if (text.isEmpty())
        return;
    if (!drawn.isEmpty())
        shown.append(drawn);
    if (drawn != text)
        cut.append(text);
}

void ChartCaptions::append(const ChartCaptions &other)
{
    shown += other.shown;
    cut += other.cut;
}

QString ChartStyle::text(QPainter &painter, const QString &text, QPointF at, const TextStyle &style,
    ChartGeometry::Align align, double maxWidth)
{
    const QFont font = style.font();
    const QFontMetricsF metrics(font, painter.device());
    const QString shown = metrics.elidedText(text, Qt::ElideRight, maxWidth);
    if (shown.isEmpty())
        return shown;
    const double width = metrics.horizontalAdvance(shown);
    double left = at.x();
    if (align == ChartGeometry::Align::right)
        left -= width;
    else if (align == ChartGeometry::Align::center)
        left -= width / 2;
    painter.save();
    painter.setFont(font);
    painter.setPen(style.color);
    painter.drawText(QPointF(left, at.y() + metrics.ascent()), shown);
    painter.restore();
    return shown;
}

void ChartStyle::hairline(QPainter &painter, QPointF from, QPointF to, const QColor &color)
{
    if (from.y() == to.y()) {
        const double left = std::min(from.x(), to.x());
        fillRect(painter, QRectF(left, std::floor(from.y()), std::abs(to.x() - from.x()), 1), color);
    } else {
        const double top = std::min(from.y(), to.y());
        fillRect(painter, QRectF(std::floor(from.x()), top, 1, std::abs(to.y() - from.y())), color);
    }
}

void ChartStyle::fillRect(QPainter &painter, const QRectF &rect, const QColor &color)
{
    const QTransform transform = painter.deviceTransform();
    const QRectF area = rect.normalized();
    if (transform.type() > QTransform::TxScale || !(transform.m22() > 0) || area.isEmpty()) {
        painter.fillRect(area, color);
        return;
    }
    // Cut on whole device rows, each row stays in one part and is covered as it would be by the whole.
    const double scale = transform.m22();
    const double shift = transform.dy();
    const double bottom = area.bottom() * scale + shift;
    double from = area.top() * scale + shift;
    while (from < bottom) {
        const double to = std::min(bottom, std::floor(from) + rowsAtOnce);
        const double top = (from - shift) / scale;
        const double end = (to - shift) / scale;
        painter.fillRect(QRectF(area.left(), top, area.width(), end - top), color);
        from = to;
    }
}

QPointF ChartStyle::unitAt(
    double lineHeight, double unitWidth, std::optional<double> topCaptionRight, std::optional<double> nextCaptionTop)
{
    const double alignedLeft = std::max(0.0, 24.0 - unitWidth);
    if (!topCaptionRight)
        return QPointF(alignedLeft, 0);
    if (!nextCaptionTop || *nextCaptionTop >= 2 * lineHeight)
        return QPointF(alignedLeft, lineHeight);
    return QPointF(*topCaptionRight + 4, 0);
}

ChartCaptions ChartStyle::grid(
    QPainter &painter, double width, double plotHeight, double ceiling, int gridLines, const QString &unit)
{
    ChartCaptions drawn;
    std::optional<double> topRight;
    std::optional<double> secondTop;
    const double left = ChartGeometry::gutter;
    // A rule at the plot's bottom edge takes the plot's last pixel row, not the row below the plot.
    const double lastRow = std::max(0.0, plotHeight - 1);
    const QList<double> values = ChartGeometry::gridValues(ceiling, gridLines);
    const QStringList captions = ChartGeometry::gridCaptions(ceiling, gridLines);
    for (qsizetype i = 0; i < values.size(); ++i) {
        const double y = ChartGeometry::valueY(values[i], ceiling, plotHeight);
        hairline(
            painter, QPointF(left, std::min(y, lastRow)), QPointF(width, std::min(y, lastRow)), LagwardenColors::rule);
        // The top line's caption would start above the chart, where the widget cannot paint: it stays inside.
        // So does a caption wider than the gutter's 24 px (four digits and more): right-aligned at 24 it
        // would lose its first digits past the left edge, so it starts at the edge instead.
        const QString &caption = captions[i];
        const double right = std::max(24.0, textWidth(painter, caption, LagwardenType::monoAxis()));
        const double top = std::max(0.0, y - 6);
        drawn.add(caption,
            text(painter, caption, QPointF(right, top), LagwardenType::monoAxis(), ChartGeometry::Align::right));
        if (i == values.size() - 1)
            topRight = right;
        else if (i == values.size() - 2)
            secondTop = top;
    }
    hairline(painter, QPointF(left, lastRow), QPointF(width, lastRow), baseline().color());
    if (!unit.isEmpty()) {
        const TextStyle &style = LagwardenType::monoAxis();
        const double lineHeight = QFontMetricsF(style.font(), painter.device()).height();
        const QPointF at = unitAt(lineHeight, textWidth(painter, unit, style), topRight, secondTop);
        drawn.add(unit, text(painter, unit, at, style, ChartGeometry::Align::left));
    }
    return drawn;
}

void PlotCache::draw(QPainter &painter, const QWidget &widget, const std::function<void(QPainter &, QSizeF)> &paint)
{
    const qreal ratio = widget.devicePixelRatioF();
    const QSize pixels = (QSizeF(widget.size()) * ratio).toSize();
    if (!_valid || _pixmap.size() != pixels || _pixmap.devicePixelRatioF() != ratio) {
        _pixmap = QPixmap(pixels);
        _pixmap.setDevicePixelRatio(ratio);
        _pixmap.fill(Qt::transparent);
        QPainter plot(&_pixmap);
        paint(plot, widget.size());
        _valid = true;
        ++_paints;
    }
    painter.drawPixmap(0, 0, _pixmap);
}

} // namespace lagwarden
