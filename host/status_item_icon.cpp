#include "host/status_item_icon.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPixmap>

namespace lagwarden {

namespace {

constexpr int side = 64; // drawn large; the status area scales it down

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

void drawText(QPainter &painter, const QString &text)
{
    // Digits of equal width, so the icon does not jump as the value changes.
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setBold(true);
    const QRect area(0, 0, side, side);
    const int flags = Qt::AlignCenter | Qt::TextWordWrap;
    int pixels = side / 2;
    for (; pixels > 8; --pixels) {
        font.setPixelSize(pixels);
        if (area.contains(QFontMetrics(font).boundingRect(area, flags, text)))
            break;
    }
    font.setPixelSize(pixels);
    painter.setFont(font);
    // A dark rim first, then the light text over it.
    painter.setPen(QColor(20, 20, 20, 220));
    for (const QPoint offset : { QPoint(-2, 0), QPoint(2, 0), QPoint(0, -2), QPoint(0, 2) })
        painter.drawText(area.translated(offset), flags, text);
    painter.setPen(QColor(245, 245, 245));
    painter.drawText(area, flags, text);
}

} // namespace

QIcon statusItemIcon(const QString &text)
{
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    if (text.isEmpty()) {
        drawNetworkSymbol(painter);
    } else {
        painter.setOpacity(0.35);
        drawNetworkSymbol(painter);
        painter.setOpacity(1.0);
        drawText(painter, text);
    }
    painter.end();
    return QIcon(pixmap);
}

} // namespace lagwarden
