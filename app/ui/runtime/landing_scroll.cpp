#include "ui/runtime/landing_scroll.h"

#include <algorithm>

#include <QScrollArea>
#include <QScrollBar>

namespace lagwarden {

LandingScroll::LandingScroll(QScrollArea *body, QObject *parent)
    : QObject(parent)
    , _body(body)
{
    _animation.setEasingCurve(QEasingCurve::OutCubic);
    _animation.setDuration(durationMs);
    connect(&_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (_body)
            _body->verticalScrollBar()->setValue(value.toInt());
    });
    connect(&_animation, &QVariantAnimation::finished, this, [this] {
        if (const std::function<void()> landed = std::exchange(_landed, {}))
            landed();
    });
}

void LandingScroll::land(const QWidget *view, bool reduceMotion, std::function<void()> landed)
{
    _animation.stop();
    _landed = {};
    if (!_body || !_body->widget())
        return;
    QScrollBar *bar = _body->verticalScrollBar();
    const int top = view->mapTo(_body->widget(), QPoint(0, 0)).y();
    const int target = std::clamp(top - int(_body->viewport()->height() * 0.1), bar->minimum(), bar->maximum());
    if (reduceMotion || bar->value() == target) {
        bar->setValue(target);
        if (landed)
            landed();
        return;
    }
    _landed = std::move(landed);
    _animation.setStartValue(bar->value());
    _animation.setEndValue(target);
    _animation.start();
}

} // namespace lagwarden
