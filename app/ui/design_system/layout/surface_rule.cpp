#include "ui/design_system/layout/surface_rule.h"

#include <QPainter>

#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

SurfaceRule::SurfaceRule(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SurfaceRule::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), LagwardenColors::rule);
}

SurfaceDivider::SurfaceDivider(QWidget *parent)
    : QWidget(parent)
{
    setFixedWidth(1);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SurfaceDivider::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), LagwardenColors::rule);
}

} // namespace lagwarden
