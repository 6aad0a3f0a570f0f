#pragma once

#include <optional>

#include <QAbstractButton>
#include <QColor>
#include <QMargins>

#include "ui/design_system/theme/app_icons.h"
#include "ui/design_system/theme/lagwarden_type.h"

namespace lagwarden {

class TextView;

// How an action button is drawn, enabled and disabled.
struct ActionButtonLook {
    QColor background;
    QColor foreground; // label and icon
    QColor border; // transparent: none
    QColor disabledBackground;
    QColor disabledForeground;
    QColor disabledBorder;
    QMargins padding;
    QSize minimumSize;
    int radius = 8;
    TextStyle labelStyle;
    friend bool operator==(const ActionButtonLook &, const ActionButtonLook &) = default;
};

// The button inside PrimaryAction, SecondaryAction and ToolStatusLine: an optional 18 px icon, a 9 px
// gap and the label on one line, scaled down as a whole when the width does not fit it. Clicked by the
// mouse or the keyboard's activation of the focused button; `onPressed` absent disables it.
class ActionButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit ActionButton(QWidget *parent = nullptr);

    void setLook(const ActionButtonLook &look);
    void setContent(const QString &label, const std::optional<AppIcon> &icon);
    void setOnPressed(std::function<void()> onPressed);

    const ActionButtonLook &look() const { return _look; }
    TextView *labelView() const { return _label; }
    QColor currentForeground() const;
    QColor currentBackground() const;
    QColor currentBorder() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void _place();
    void _restyle();

    ActionButtonLook _look;
    std::optional<AppIcon> _icon;
    TextView *_label;
    std::function<void()> _onPressed;
    bool _hovered = false;
};

} // namespace lagwarden
