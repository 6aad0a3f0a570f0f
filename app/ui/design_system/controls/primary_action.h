#pragma once

#include <functional>
#include <optional>

#include <QPointer>

#include "ui/design_system/layout/responsive_widget.h"
#include "ui/design_system/theme/app_icons.h"

class QGraphicsDropShadowEffect;

namespace lagwarden {

class ActionButton;
class TextView;

struct PrimaryActionProps {
    QString key;
    QString label;
    std::optional<AppIcon> icon;
    std::function<void()> onPressed; // absent: disabled
    double height = 44;
    std::optional<QString> caption {};
    bool stretched = false; // the button takes the whole width, not only what its label needs
};

// The filled action of a hero: the accent button with its glow while enabled, exactly `height` high,
// optionally followed by a caption that shares the width.
class PrimaryAction : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit PrimaryAction(const PrimaryActionProps &props = {}, QWidget *parent = nullptr);
    void setProps(const PrimaryActionProps &props);

    ActionButton *button() const { return _button; }
    TextView *captionView() const { return _caption; }
    bool hasGlow() const;

protected:
    int arrange(int width, bool apply) const override;
    int preferredWidth() const override;

private:
    QString _key;
    std::optional<QString> _captionText;
    int _height = 44;
    bool _stretched = false;
    ActionButton *_button;
    TextView *_caption;
    QPointer<QGraphicsDropShadowEffect> _glow;
    QPointer<QWidget> _glowTarget;

    void _placeGlow(bool captioned, bool enabled);
};

struct SecondaryActionProps {
    QString key;
    QString label;
    std::optional<AppIcon> icon;
    std::function<void()> onPressed; // absent: disabled
    double height = 44;
    bool muted = false;
    bool compact = false;
    bool stretched = false;
};

// The outlined action beside a primary one, exactly `height` high; muted draws it quieter, compact
// drops the minimum size and most of the padding.
class SecondaryAction : public ResponsiveWidget {
    Q_OBJECT
public:
    explicit SecondaryAction(const SecondaryActionProps &props = {}, QWidget *parent = nullptr);
    void setProps(const SecondaryActionProps &props);

    ActionButton *button() const { return _button; }

protected:
    int arrange(int width, bool apply) const override;
    int preferredWidth() const override;

private:
    QString _key;
    int _height = 44;
    bool _stretched = false;
    ActionButton *_button;
};

// The looks of the theme's filled, outlined and text buttons.
struct ActionButtonLook;
ActionButtonLook filledButtonLook();
ActionButtonLook outlinedButtonLook(bool muted, bool compact);
ActionButtonLook textButtonLook();

} // namespace lagwarden
