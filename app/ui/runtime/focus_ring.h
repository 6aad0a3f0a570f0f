#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

namespace lagwarden {

// The keyboard focus of a window in the house style: a 2 px ring in the accent colour around the control
// that has the focus, standing 1 px off its edge, once the focus came by the keyboard (Tab, Shift+Tab, a
// shortcut); a click that moves the focus takes the ring away. The same ring for every control, filled
// buttons, header buttons, switches and fields alike, so none needs a focus look of its own. The shell
// makes one for the controls inside it; the ring lies over the whole window (dialogs and floating
// layers too), follows the focus and whatever moves the control (a scrolled page, a new layout), and
// shows only as much of itself as the window shows of the control. It takes no input.
class FocusRing : public QWidget {
    Q_OBJECT
public:
    static constexpr int ringWidth = 2;
    static constexpr int ringGap = 1; // between the control's edge and the ring

    // Rings the controls of `host`'s window (the shell's: its dialogs too).
    explicit FocusRing(QWidget *host);
    ~FocusRing() override;

    // The control ringed now; none while the ring is hidden.
    QWidget *target() const { return isVisible() ? _target.data() : nullptr; }
    // The ring's corner radius for a control of `size`: the house's 8 px, less for small controls, plus the
    // ring's distance from the control.
    static double radiusFor(QSize size);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _follow(QWidget *focused);
    void _watch(QWidget *control);
    void _place();

    QPointer<QWidget> _host;
    QPointer<QWidget> _target;
    QList<QPointer<QWidget>> _watched; // the control and its ancestors up to the window
    QRect _ring; // the ring's outer rectangle, in this widget's coordinates
};

} // namespace lagwarden
