#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QColor>
#include <QTimer>

#include "ui/runtime/window_overlay.h"

namespace lagwarden {

class ActionButton;
class TextView;

// A text button at the end of a message: what the user can do about what it says ("Open folder").
struct MessageAction {
    QString key; // the button's element key
    QString label;
    std::function<void()> onPressed;
};

// The transient message at the bottom of a window: one message at a time, floating above the screen
// and under any dialog; a new message replaces the one shown. It hides itself after its duration. A
// message may carry one action; pressing it runs the action and leaves the message until its time ends.
class MessageBar : public WindowOverlay {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultDuration { 4000 };

    explicit MessageBar(QWidget *window);

    // The bar of the window that `context` is in, made on first use.
    static MessageBar *of(QWidget *context) { return find<MessageBar>(context); }

    // Shows `text`; a duration of 0 keeps it until it is replaced or dismissed. `background` colours the
    // bar in place of the theme's (the outcome of an operation: green, or the error colour).
    void showMessage(const QString &text, std::chrono::milliseconds duration = defaultDuration,
        std::optional<QColor> background = std::nullopt);
    // The same, with `action` at its end.
    void showMessage(const QString &text, MessageAction action, std::chrono::milliseconds duration = defaultDuration);
    // The action of the message shown; none without one.
    ActionButton *actionButton() const;
    const std::optional<QColor> &background() const { return _background; }
    void dismiss();
    bool isShowing() const { return !isHidden(); }
    QString text() const;

protected:
    void followWindow() override;
    void paintEvent(QPaintEvent *event) override;

private:
    TextView *_text;
    ActionButton *_action;
    std::function<void()> _onAction;
    QTimer _timer;
    std::optional<QColor> _background;
};

} // namespace lagwarden
