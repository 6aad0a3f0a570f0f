#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

class QPainter;
class QRectF;

namespace lagwarden {

// Icons are Material icon names ("chevron_right") in two forms; the outlined form is the default, the
// filled one marks a selected or active state.
enum class IconForm { outlined, filled };

struct AppIcon {
    QString name;
    IconForm form = IconForm::outlined;

    static AppIcon outlined(const QString &name) { return { name, IconForm::outlined }; }
    static AppIcon filled(const QString &name) { return { name, IconForm::filled }; }
    friend bool operator==(const AppIcon &, const AppIcon &) = default;
};

// Draws the bundled icon set (ui/resources/icons) in any colour and size. Stateless apart from a cache
// of rendered pixmaps; main thread only.
struct IconProvider {
    static bool has(const AppIcon &icon);
    // A square pixmap of `size` logical pixels in `color`; transparent for an unknown icon.
    static QPixmap pixmap(const AppIcon &icon, int size, const QColor &color, qreal devicePixelRatio = 1.0);
    // Paints the icon into `rect` (square, logical pixels) at the painter's device pixel ratio.
    static void paint(QPainter &painter, const QRectF &rect, const AppIcon &icon, const QColor &color);
};

} // namespace lagwarden
