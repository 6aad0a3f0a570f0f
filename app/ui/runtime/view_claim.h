#pragma once

#include <functional>

#include <QObject>
#include <QPointer>

class QWidget;

namespace lagwarden {

// The application's life-cycle state as the live views see it: resumed while the application is active.
// Follows the windowing system's report (QGuiApplication's state) until setState is called, which tests
// use, and which a platform that reports no state could use too.
class AppLifecycle : public QObject {
    Q_OBJECT
public:
    // The application's one state, made on first use as a child of the application object.
    static AppLifecycle &application();

    Qt::ApplicationState state() const { return _state; }
    bool isResumed() const { return _state == Qt::ApplicationActive; }
    // In place of the windowing system's reports from now on.
    void setState(Qt::ApplicationState state);

signals:
    void stateChanged(Qt::ApplicationState state);

private:
    explicit AppLifecycle(QObject *parent);
    void _apply(Qt::ApplicationState state);

    Qt::ApplicationState _state;
    bool _overridden = false;
};

// A claim that a view holds on a live monitor while the view is shown and the application is resumed:
// taken when both hold (at most once), given back when either ends, when the view is destroyed and when
// the claim ends (at most once). The view owns it as a child; a view calls end() from its destructor so
// that the claim is given back while the view is whole.
class ViewClaim : public QObject {
    Q_OBJECT
public:
    explicit ViewClaim(QWidget *view);
    ~ViewClaim() override;

    // The monitor's acquire and release. A claim held through the previous pair is given back first; one
    // is taken through the new pair at once when the view is shown and the application resumed.
    void setTarget(std::function<void()> acquire, std::function<void()> release);
    // The same for a monitor with acquire() and release() (none: no claim); a monitor gone meanwhile is
    // left alone.
    template <typename Monitor> void claim(Monitor *monitor)
    {
        if (!monitor) {
            setTarget({}, {});
            return;
        }
        const QPointer<Monitor> held(monitor);
        setTarget(
            [held] {
                if (held)
                    held->acquire();
            },
            [held] {
                if (held)
                    held->release();
            });
    }
    // Gives the claim back and takes none again.
    void end();
    bool holds() const { return _holds; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _update();

    QPointer<QWidget> _view;
    std::function<void()> _acquire;
    std::function<void()> _release;
    bool _holds = false;
    bool _ended = false;
};

} // namespace lagwarden
