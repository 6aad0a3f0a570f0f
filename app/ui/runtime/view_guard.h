#pragma once

#include <QPointer>
#include <QWidget>

namespace lagwarden {

// Held by an asynchronous flow that a view started (a dialog, a service call, a copy to the clipboard):
// after each wait the flow checks the guard and stops silently when the view is gone, so its outcome
// then shows only in the controller's state.
//
//     ViewGuard guard(this);
//     const bool yes = co_await DialogLayer::of(this)->confirm(props);
//     if (!guard || !yes)
//         co_return;
class ViewGuard {
public:
    explicit ViewGuard(QWidget *view)
        : _view(view)
    {
    }

    // The view is still in the window: screens are deleted when they leave it.
    bool isShown() const { return !_view.isNull(); }
    explicit operator bool() const { return isShown(); }
    QWidget *view() const { return _view; }

private:
    QPointer<QWidget> _view;
};

} // namespace lagwarden
