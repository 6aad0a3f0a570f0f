#include "ui/runtime/window_overlay.h"

#include <QEvent>

namespace lagwarden {

WindowOverlay::WindowOverlay(QWidget *window)
    : QWidget(window)
    , _window(window)
{
    hide();
    if (window)
        window->installEventFilter(this);
}

WindowOverlay::~WindowOverlay()
{
    if (_window)
        _window->removeEventFilter(this);
}

bool WindowOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        followWindow();
    return QWidget::eventFilter(watched, event);
}

void WindowOverlay::followWindow()
{
    if (_window)
        setGeometry(_window->rect());
}

} // namespace lagwarden
