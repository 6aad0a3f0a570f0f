#include "ui/design_system/controls/primary_action.h"

#include <algorithm>
#include <cmath>

#include <QGraphicsDropShadowEffect>

#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/app_theme.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

ActionButtonLook filledButtonLook()
{
    static const ButtonTheme theme = AppTheme::build().filledButton;
    ActionButtonLook look;
    look.background = theme.background;
    look.foreground = theme.foreground;
    look.border = Qt::transparent;
    look.disabledBackground = theme.disabledBackground;
    look.disabledForeground = theme.disabledForeground;
    // A disabled primary action keeps its outline, so the empty button still reads as one.
    look.disabledBorder = LagwardenColors::border;
    look.padding = theme.padding;
    look.minimumSize = theme.minimumSize;
    look.radius = theme.radius;
    look.labelStyle = LagwardenType::sans(theme.foreground, theme.textSize, theme.textWeight);
    return look;
}

ActionButtonLook outlinedButtonLook(bool muted, bool compact)
{
    static const ButtonTheme theme = AppTheme::build().outlinedButton;
    ActionButtonLook look;
    look.background = Qt::transparent;
    look.foreground = muted ? LagwardenColors::inkMuted : LagwardenColors::inkSoft;
    look.border = muted ? LagwardenColors::border : LagwardenColors::borderStrong;
    look.disabledBackground = Qt::transparent;
    look.disabledForeground = theme.disabledForeground;
    look.disabledBorder = look.border;
    look.padding = compact ? QMargins(12, 0, 12, 0) : theme.padding;
    look.minimumSize = compact ? QSize(0, 0) : theme.minimumSize;
    look.radius = theme.radius;
    look.labelStyle = LagwardenType::sans(look.foreground, compact ? 13 : theme.textSize, 400);
    return look;
}

ActionButtonLook textButtonLook()
{
    static const ButtonTheme theme = AppTheme::build().textButton;
    ActionButtonLook look;
    look.background = Qt::transparent;
    look.foreground = theme.foreground;
    look.border = Qt::transparent;
    look.disabledBackground = Qt::transparent;
    look.disabledForeground = theme.disabledForeground;
    look.disabledBorder = Qt::transparent;
    look.padding = theme.padding;
    look.minimumSize = theme.minimumSize;
    look.radius = theme.radius;
    look.labelStyle = LagwardenType::sans(theme.foreground, theme.textSize, theme.textWeight);
    return look;
}

PrimaryAction::PrimaryAction(const PrimaryActionProps &props, QWidget *parent)
    : ResponsiveWidget(parent)
    , _button(new ActionButton(this))
    , _caption(new TextView(LagwardenType::monoLabelWide().withColor(LagwardenColors::inkFaint), this))
{
    _button->setObjectName(QStringLiteral("button"));
    _button->setLook(filledButtonLook());
    _caption->setObjectName(QStringLiteral("caption"));
    _caption->hide();
    _height = -1; // forces the first setProps through
    setProps(props);
}

bool PrimaryAction::hasGlow() const
{
    return _glow && _glow->isEnabled();
}

void PrimaryAction::_placeGlow(bool captioned, bool enabled)
{
    // Qt paints a widget's effect around it, outside its rectangle but inside its parent's. Without a
    // caption the action is the button, and the glow goes on the action so that it reaches beyond the
    // action's own height; with one it goes on the button, so the caption does not glow.
    QWidget *target = captioned ? static_cast<QWidget *>(_button) : this;
    if (!_glow || _glowTarget != target) {
        if (_glowTarget)
            _glowTarget->setGraphicsEffect(nullptr); // deletes the old effect
        _glow = new QGraphicsDropShadowEffect;
        _glow->setColor(withOpacity(LagwardenColors::accent, 0.20));
        _glow->setOffset(0, 4);
        _glow->setBlurRadius(14);
        target->setGraphicsEffect(_glow);
        _glowTarget = target;
    }
    _glow->setEnabled(enabled);
}

void PrimaryAction::setProps(const PrimaryActionProps &props)
{
    if (props.key != _key) {
        _key = props.key;
        setObjectName(props.key);
    }
    _button->setContent(props.label, props.icon);
    _button->setOnPressed(props.onPressed);
    _placeGlow(props.caption.has_value(), bool(props.onPressed));
    const int height = int(std::round(props.height));
    const bool changed = height != _height || props.caption != _captionText || props.stretched != _stretched;
    _height = height;
    _stretched = props.stretched;
    _captionText = props.caption;
    _caption->setText(props.caption.value_or(QString()));
    _caption->setVisible(props.caption.has_value());
    if (changed)
        relayout();
}

int PrimaryAction::preferredWidth() const
{
    const int button = _button->sizeHint().width();
    return _captionText ? button + 12 + int(std::ceil(_caption->naturalWidth())) : button;
}

int PrimaryAction::arrange(int width, bool apply) const
{
    const int natural = _button->sizeHint().width();
    if (!_captionText) {
        if (apply)
            _button->setGeometry(0, 0, _stretched ? width : std::min(width, natural), _height);
        return _height;
    }
    // Button and caption share the width as flexible items: each takes up to half, or less.
    const int half = std::max(0, (width - 12) / 2);
    const int buttonWidth = std::min(natural, half);
    const int captionWidth = std::min(int(std::ceil(_caption->naturalWidth())), half);
    const int captionHeight = heightOf(_caption, captionWidth);
    const int height = std::max(_height, captionHeight);
    if (apply) {
        _button->setGeometry(0, (height - _height) / 2, buttonWidth, _height);
        _caption->setGeometry(buttonWidth + 12, (height - captionHeight) / 2, captionWidth, captionHeight);
    }
    return height;
}

SecondaryAction::SecondaryAction(const SecondaryActionProps &props, QWidget *parent)
    : ResponsiveWidget(parent)
    , _button(new ActionButton(this))
{
    _button->setObjectName(QStringLiteral("button"));
    _height = -1;
    setProps(props);
}

void SecondaryAction::setProps(const SecondaryActionProps &props)
{
    if (props.key != _key) {
        _key = props.key;
        setObjectName(props.key);
    }
    _button->setLook(outlinedButtonLook(props.muted, props.compact));
    _button->setContent(props.label, props.icon);
    _button->setOnPressed(props.onPressed);
    const int height = int(std::round(props.height));
    if (height != _height || props.stretched != _stretched) {
        _height = height;
        _stretched = props.stretched;
        relayout();
    }
}

int SecondaryAction::preferredWidth() const
{
    return _button->sizeHint().width();
}

int SecondaryAction::arrange(int width, bool apply) const
{
    if (apply)
        _button->setGeometry(0, 0, _stretched ? width : std::min(width, _button->sizeHint().width()), _height);
    return _height;
}

} // namespace lagwarden
