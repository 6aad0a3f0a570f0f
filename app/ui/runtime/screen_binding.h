#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace lagwarden {

// Keeps a screen a view of its source (the AppController, or any object with a changed() signal): the
// refresh runs once now and then after every burst of changed() notifications, once per turn of the
// event loop, while the screen exists. The refresh builds fresh props and hands them to the screen's
// views, which change only what changed. Owned by the screen (a QObject child); ends with it.
class ScreenBinding : public QObject {
    Q_OBJECT
public:
    ScreenBinding(QWidget *screen, std::function<void()> refresh);

    // Connects the source's changed() signal. Works for any QObject type with that signal.
    template <typename Source> void follow(Source *source)
    {
        connect(source, &Source::changed, this, &ScreenBinding::schedule);
    }

    // A refresh at the next turn of the event loop; several requests before it make one refresh.
    void schedule();
    // The refresh now, and any scheduled one dropped.
    void refreshNow();
    int refreshCount() const { return _refreshes; }

private:
    QPointer<QWidget> _screen;
    std::function<void()> _refresh;
    bool _scheduled = false;
    int _refreshes = 0;
};

// Binds `screen` to `source`: refreshes it now and after each change. Returns the binding the screen owns.
template <typename Source> ScreenBinding *bindScreen(QWidget *screen, Source *source, std::function<void()> refresh)
{
    auto *binding = new ScreenBinding(screen, std::move(refresh));
    binding->follow(source);
    binding->refreshNow();
    return binding;
}

} // namespace lagwarden
