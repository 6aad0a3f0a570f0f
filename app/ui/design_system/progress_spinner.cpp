#include "ui/design_system/progress_spinner.h"

#include <cmath>
#include <numbers>

#include <QPainter>

#include "ui/design_system/app_style.h"

namespace lagwarden {

ProgressSpinner::ProgressSpinner(int size, double strokeWidth, QWidget *parent)
    : QWidget(parent)
    , _size(size)
    , _strokeWidth(strokeWidth)
    , _color(AppStyle::themeOf(this).progress.color)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _animation.setStartValue(0.0);
    _animation.setEndValue(1.0);
    _animation.setDuration(1400);
    _animation.setLoopCount(-1);
    connect(&_animation, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
}

void ProgressSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _animation.start();
}

void ProgressSpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    _animation.stop();
}

void ProgressSpinner::paintEvent(QPaintEvent *)
{
    const double t = _animation.currentValue().toDouble();
    // The arc turns once per period while it grows from a quarter to three quarters and shrinks again.
    const double sweep = 90 + 180 * std::sin(std::numbers::pi * t);
    const double start = -360 * t;
    const double inset = _strokeWidth / 2;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(_color, _strokeWidth, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(QRectF(inset, inset, _size - 2 * inset, _size - 2 * inset), int(start * 16), int(-sweep * 16));
}

} // namespace lagwarden
