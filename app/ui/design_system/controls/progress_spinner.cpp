#include "ui/design_system/controls/progress_spinner.h"

#include <cmath>
#include <numbers>

#include <QPainter>

#include "ui/design_system/theme/app_style.h"

namespace lagwarden {

ProgressSpinner::ProgressSpinner(int size, double strokeWidth, QWidget *parent)
    : QWidget(parent)
    , _size(size)
    , _strokeWidth(strokeWidth)
    , _color(AppStyle::themeOf(this).progress.color)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _step.setInterval(turnMs / framesPerTurn);
    connect(&_step, &QTimer::timeout, this, [this] {
        _frame = (_frame + 1) % framesPerTurn;
        update();
    });
}

void ProgressSpinner::setBackground(const QColor &color)
{
    if (color == _background)
        return;
    _background = color;
    _frames.clear();
    _framesRatio = 0;
    setAttribute(Qt::WA_OpaquePaintEvent, color.alpha() == 255);
    update();
}

void ProgressSpinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _step.start();
}

void ProgressSpinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    _step.stop();
}

void ProgressSpinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // A kept frame gives the pixels of drawing it here only where it lands on whole device pixels at a whole
    // density.
    const QTransform device = painter.deviceTransform();
    const qreal ratio = device.m11();
    const bool kept = _background.alpha() == 255 && device.type() <= QTransform::TxScale && device.m22() == ratio
        && ratio >= 1 && ratio == std::floor(ratio) && device.dx() == std::floor(device.dx())
        && device.dy() == std::floor(device.dy());
    if (!kept) {
        _paintFrame(painter);
        return;
    }
    if (ratio != _framesRatio) {
        _frames.assign(framesPerTurn, QImage());
        _framesRatio = ratio;
    }
    QImage &frame = _frames[size_t(_frame)];
    if (frame.isNull()) {
        frame = QImage(QSize(_size, _size) * int(ratio), QImage::Format_ARGB32_Premultiplied);
        frame.setDevicePixelRatio(ratio);
        QPainter framePainter(&frame);
        _paintFrame(framePainter);
    }
    painter.drawImage(QPointF(), frame);
}

void ProgressSpinner::_paintFrame(QPainter &painter) const
{
    const double t = double(_frame) / framesPerTurn;
    // The arc turns once per period while it grows from a quarter to three quarters and shrinks again.
    const double sweep = 90 + 180 * std::sin(std::numbers::pi * t);
    const double start = -360 * t;
    const double inset = _strokeWidth / 2;
    if (_background.alpha() > 0)
        painter.fillRect(rect(), _background);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(_color, _strokeWidth, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(QRectF(inset, inset, _size - 2 * inset, _size - 2 * inset), int(start * 16), int(-sweep * 16));
}

} // namespace lagwarden
