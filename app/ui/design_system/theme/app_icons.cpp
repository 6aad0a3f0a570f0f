#include "ui/design_system/theme/app_icons.h"

#include <cmath>
#include <memory>
#include <unordered_map>

#include <QFile>
#include <QHash>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmapCache>
#include <QRectF>
#include <QSvgRenderer>
#include <QtDebug>

namespace lagwarden {

namespace {

QString iconPath(const AppIcon &icon)
{
    return QStringLiteral(":/lagwarden/icons/%1/%2.svg")
        .arg(icon.form == IconForm::filled ? QStringLiteral("filled") : QStringLiteral("outlined"), icon.name);
}

// One parsed renderer per file; an unknown icon keeps a null entry so it is reported once.
QSvgRenderer *rendererFor(const AppIcon &icon)
{
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    const QString path = iconPath(icon);
    const auto found = renderers.constFind(path);
    if (found != renderers.constEnd())
        return found->get();
    std::shared_ptr<QSvgRenderer> renderer;
    if (QFile::exists(path)) {
        renderer = std::make_shared<QSvgRenderer>(path);
        if (!renderer->isValid())
            renderer.reset();
    }
    if (!renderer)
        qWarning("icons: no icon %s", qUtf8Printable(path));
    renderers.insert(path, renderer);
    return renderer.get();
}

} // namespace

bool IconProvider::has(const AppIcon &icon)
{
    return rendererFor(icon) != nullptr;
}

QPixmap IconProvider::pixmap(const AppIcon &icon, int size, const QColor &color, qreal devicePixelRatio)
{
    const int pixels = std::max(1, int(std::ceil(size * devicePixelRatio)));
    const QString key = QStringLiteral("lagwarden-icon:%1:%2:%3:%4")
                            .arg(iconPath(icon))
                            .arg(pixels)
                            .arg(color.rgba(), 8, 16, QLatin1Char('0'))
                            .arg(devicePixelRatio);
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    if (QSvgRenderer *renderer = rendererFor(icon)) {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer->render(&painter, QRectF(0, 0, pixels, pixels));
        // The icon's shape becomes a mask for the colour, so one file serves every tint.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), color);
    }
    QPixmap result = QPixmap::fromImage(image);
    result.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, result);
    return result;
}

void IconProvider::paint(QPainter &painter, const QRectF &rect, const AppIcon &icon, const QColor &color)
{
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const int size = int(std::round(std::min(rect.width(), rect.height())));
    const QPixmap image = pixmap(icon, size, color, ratio);
    painter.drawPixmap(QPointF(rect.center().x() - size / 2.0, rect.center().y() - size / 2.0), image);
}

} // namespace lagwarden
