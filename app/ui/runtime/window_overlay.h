#pragma once

#include <QPointer>
#include <QWidget>

namespace lagwarden {

// Base of the layers that lie over a whole window (the dialog layer, the message bar): a child of the
// window that follows its size and stays above the window's other children while shown.
class WindowOverlay : public QWidget {
    Q_OBJECT
public:
    explicit WindowOverlay(QWidget *window);
    ~WindowOverlay() override;

    // The overlay of type T on the window of `context`, made on first use.
    template <typename T> static T *find(QWidget *context)
    {
        QWidget *window = context ? context->window() : nullptr;
        if (!window)
            return nullptr;
        for (QObject *child : window->children())
            if (auto *overlay = qobject_cast<T *>(child))
                return overlay;
        return new T(window);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    // Called when the window changed size; the default covers the whole window.
    virtual void followWindow();
    QWidget *hostWindow() const { return _window; }

private:
    QPointer<QWidget> _window;
};

} // namespace lagwarden
