#include "ui/runtime/paint_timing_filter.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QWidget>

namespace lagwarden {

PaintTimingFilter::PaintTimingFilter(QWidget *window, QObject *parent)
    : QObject(parent)
    , _window(window ? window->window() : nullptr)
{
    if (_window)
        _window->installEventFilter(this);
}

void PaintTimingFilter::startFrameTimings(std::function<void(const QList<FrameTiming> &)> onFrames)
{
    _onFrames = std::move(onFrames);
}

void PaintTimingFilter::stopFrameTimings()
{
    _onFrames = nullptr;
}

bool PaintTimingFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (!_onFrames || _inPass || watched != _window || event->type() != QEvent::UpdateRequest)
        return false;
    // The window's own handling, run here so that it can be timed: the backing store's sync paints every
    // dirty widget and flushes the result. Nothing else sees the event afterwards, so it is not run twice.
    _inPass = true;
    QElapsedTimer pass;
    pass.start();
    static_cast<QObject *>(watched)->event(event);
    const double ms = pass.nsecsElapsed() / 1e6;
    _inPass = false;
    // The monitor may have stopped listening while the window painted.
    if (_onFrames)
        _onFrames({ FrameTiming { 0.0, ms } });
    return true;
}

} // namespace lagwarden
