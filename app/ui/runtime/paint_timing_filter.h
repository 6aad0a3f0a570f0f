#pragma once

#include <functional>

#include <QList>
#include <QObject>
#include <QPointer>

#include "services/this_pc/performance_monitor.h"

class QWidget;

namespace lagwarden {

// The frame timings of a window: how long each of its paint passes takes. Qt Widgets paints a frame when
// the top-level widget handles its update request (every widget's paint event runs inside it), so the
// filter handles that event itself and times it; a pass has no build and raster split, and is reported
// as the raster time. Frames painted directly on an expose (the window first shown or uncovered) are not
// seen. The filter should be the window's first one: it runs the window's own handling itself, so an
// event filter installed on the window before it does not see the update requests.
class PaintTimingFilter : public QObject, public FrameTimingSource {
    Q_OBJECT
public:
    // Watches `window` (its top-level widget is taken) from now on; reports nothing until started.
    PaintTimingFilter(QWidget *window, QObject *parent = nullptr);

    // Each pass is handed on as one frame, on the event loop, as soon as it ends.
    void startFrameTimings(std::function<void(const QList<FrameTiming> &)> onFrames) override;
    void stopFrameTimings() override;
    bool isTiming() const { return bool(_onFrames); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> _window;
    std::function<void(const QList<FrameTiming> &)> _onFrames;
    bool _inPass = false;
};

} // namespace lagwarden
