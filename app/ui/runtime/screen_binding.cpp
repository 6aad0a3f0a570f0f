#include "ui/runtime/screen_binding.h"

#include <QMetaObject>

namespace lagwarden {

ScreenBinding::ScreenBinding(QWidget *screen, std::function<void()> refresh)
    : QObject(screen)
    , _screen(screen)
    , _refresh(std::move(refresh))
{
}

void ScreenBinding::schedule()
{
    if (_scheduled)
        return;
    _scheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (_scheduled)
                refreshNow();
        },
        Qt::QueuedConnection);
}

void ScreenBinding::refreshNow()
{
    _scheduled = false;
    if (!_screen || !_refresh)
        return;
    ++_refreshes;
    _refresh();
}

} // namespace lagwarden
