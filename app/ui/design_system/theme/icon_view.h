#pragma once

#include <QColor>
#include <QWidget>

#include "ui/design_system/theme/app_icons.h"

namespace lagwarden {

// One icon of the bundled set, `size` px square, in one colour. Transparent to the pointer unless it
// carries a tooltip.
class IconView : public QWidget {
    Q_OBJECT
public:
    explicit IconView(
        const AppIcon &icon = {}, int size = 18, const QColor &color = Qt::white, QWidget *parent = nullptr);
    void setIcon(const AppIcon &icon, int size, const QColor &color);

    const AppIcon &icon() const { return _icon; }
    const QColor &color() const { return _color; }
    QSize sizeHint() const override { return QSize(_size, _size); }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    AppIcon _icon;
    int _size = 18;
    QColor _color;
};

} // namespace lagwarden
