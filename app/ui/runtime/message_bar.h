#pragma once

#include <chrono>

#include <QTimer>

#include "ui/runtime/window_overlay.h"

namespace lagwarden {

class TextView;

// The transient message at the bottom of a window: one message at a time, floating above the screen
// and under any dialog; a new message replaces the one shown. It hides itself after its duration.
class MessageBar : public WindowOverlay {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultDuration { 4000 };

    explicit MessageBar(QWidget *window);

    // The bar of the window that `context` is in, made on first use.
    static MessageBar *of(QWidget *context) { return find<MessageBar>(context); }

    // Shows `text`; a duration of 0 keeps it until it is replaced or dismissed.
    void showMessage(const QString &text, std::chrono::milliseconds duration = defaultDuration);
    void dismiss();
    bool isShowing() const { return !isHidden(); }
    QString text() const;

protected:
    void followWindow() override;
    void paintEvent(QPaintEvent *event) override;

private:
    TextView *_text;
    QTimer _timer;
};

} // namespace lagwarden
