#include "ui/runtime/view_claim.h"

#include <QEvent>
#include <QGuiApplication>
#include <QWidget>

namespace lagwarden {

AppLifecycle &AppLifecycle::application()
{
    // A child of the application, so it ends with it; made again only if a later application exists.
    static QPointer<AppLifecycle> lifecycle;
    if (!lifecycle)
        lifecycle = new AppLifecycle(QCoreApplication::instance());
    return *lifecycle;
}

AppLifecycle::AppLifecycle(QObject *parent)
    : QObject(parent)
    , _state(QGuiApplication::applicationState())
{
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (!_overridden)
            _apply(state);
    });
}

void AppLifecycle::setState(Qt::ApplicationState state)
{
    _overridden = true;
    _apply(state);
}

void AppLifecycle::_apply(Qt::ApplicationState state)
{
    if (state == _state)
        return;
    _state = state;
    emit stateChanged(state);
}

ViewClaim::ViewClaim(QWidget *view)
    : QObject(view)
    , _view(view)
{
    view->installEventFilter(this);
    connect(&AppLifecycle::application(), &AppLifecycle::stateChanged, this, [this] { _update(); });
}

ViewClaim::~ViewClaim()
{
    end();
}

void ViewClaim::setTarget(std::function<void()> acquire, std::function<void()> release)
{
    if (_holds) {
        _holds = false;
        if (_release)
            _release();
    }
    _acquire = std::move(acquire);
    _release = std::move(release);
    _update();
}

void ViewClaim::end()
{
    if (_ended)
        return;
    _ended = true;
    if (_view)
        _view->removeEventFilter(this);
    _update();
}

bool ViewClaim::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _view && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        _update();
    return false;
}

void ViewClaim::_update()
{
    const bool wanted
        = !_ended && _view && _view->isVisible() && AppLifecycle::application().isResumed() && bool(_acquire);
    if (wanted && !_holds) {
        _holds = true;
        _acquire();
    } else if (!wanted && _holds) {
        _holds = false;
        if (_release)
            _release();
    }
}

} // namespace lagwarden
