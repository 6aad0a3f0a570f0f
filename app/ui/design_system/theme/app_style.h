#pragma once

#include <QProxyStyle>

#include "ui/design_system/theme/app_theme.h"

namespace lagwarden {

// The widget style of the theme: Fusion, with the theme's buttons (filled, outlined, text by the
// button's role), progress bars and dividers drawn in the design's colours. No style sheet.
class AppStyle : public QProxyStyle {
    Q_OBJECT
public:
    explicit AppStyle(AppTheme theme);

    const AppTheme &theme() const { return _theme; }
    // The theme of the style `widget` is drawn with; a freshly built one when that is not an AppStyle.
    static AppTheme themeOf(const QWidget *widget);
    static ButtonRole roleOf(const QWidget *widget);
    const ButtonTheme &buttonTheme(ButtonRole role) const;

    // Also the one rule for fields that change with the wheel: they take it only once focused.
    void polish(QWidget *widget) override;
    void unpolish(QWidget *widget) override;
    using QProxyStyle::polish;
    using QProxyStyle::unpolish;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption *option, const QSize &size,
        const QWidget *widget = nullptr) const override;
    int pixelMetric(
        PixelMetric metric, const QStyleOption *option = nullptr, const QWidget *widget = nullptr) const override;

private:
    AppTheme _theme;
};

// Paints a rounded shadow of `elevation` logical pixels under `rect` (drop offset down, soft edge).
void paintElevation(QPainter &painter, const QRectF &rect, qreal radius, int elevation, const QColor &color);

} // namespace lagwarden
