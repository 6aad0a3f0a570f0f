#include "host/status_item_icon.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>

namespace lagwarden {

namespace {

constexpr int side = statusItemIconSide;
// The figure keeps this much room to the plate's edge on every side, so no stroke is cut.
constexpr double inset = 4.0;

// A globe: the outline, one meridian and the equator.
void drawNetworkSymbol(QPainter &painter)
{
    const QRectF globe(6, 6, side - 12, side - 12);
    for (const auto &[color, width] :
        { std::pair { QColor(20, 20, 20, 200), 8.0 }, std::pair { QColor(235, 235, 235), 4.0 } }) {
        painter.setPen(QPen(color, width));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(globe);
        painter.drawEllipse(globe.adjusted(globe.width() * 0.28, 0, -globe.width() * 0.28, 0));
        painter.drawLine(QPointF(globe.left(), globe.center().y()), QPointF(globe.right(), globe.center().y()));
    }
}

QRectF figureArea()
{
    return QRectF(0, 0, side, side).adjusted(inset, inset, -inset, -inset);
}

void drawFigure(QPainter &painter, const QString &figure)
{
    // A near-black plate: white digits on it read on light and dark panels, unlike a rim around thin strokes.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(24, 24, 28));
    painter.drawRoundedRect(QRectF(0, 0, side, side), 12, 12);
    const QFont font = statusItemFigureFont(figure);
    painter.setFont(font);
    painter.setPen(QColor(255, 255, 255));
    // Centred on the ink, not on the line box, whose ascent and descent would push the digits up.
    const QRectF ink = QFontMetricsF(font).tightBoundingRect(figure);
    const QPointF origin = figureArea().center() - ink.center();
    painter.drawText(origin, figure);
}

} // namespace

QString statusItemFigure(const QString &text)
{
    static const QRegularExpression figure(QStringLiteral(R"(^\s*(\d+)\s*ms\s*$)"));
    const QRegularExpressionMatch match = figure.match(text);
    if (!match.hasMatch())
        return text.trimmed();
    bool ok = false;
    const qint64 value = match.captured(1).toLongLong(&ok);
    if (!ok)
        return text.trimmed();
    return value < 1000 ? QString::number(value) : QString::number(value / 1000) + QLatin1Char('k');
}

QFont statusItemFigureFont(const QString &figure)
{
    QFont font;
    font.setBold(true);
    font.setStretch(QFont::SemiCondensed);
    const QRectF area = figureArea();
    // Whole pixels from the largest that can fit down to a floor that still draws every digit.
    for (int pixels = int(area.height()); pixels > 8; --pixels) {
        font.setPixelSize(pixels);
        const QRectF ink = QFontMetricsF(font).tightBoundingRect(figure);
        if (ink.width() <= area.width() && ink.height() <= area.height())
            return font;
    }
    font.setPixelSize(8);
    return font;
}

QIcon statusItemIcon(const QString &text)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (text.isEmpty())
        drawNetworkSymbol(painter);
    else
        drawFigure(painter, statusItemFigure(text));
    painter.end();
    return QIcon(pixmap);
}

} // namespace lagwarden
