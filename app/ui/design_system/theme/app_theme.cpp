#include "ui/design_system/theme/app_theme.h"

#include <QApplication>
#include <QPushButton>

#include "ui/design_system/theme/app_fonts.h"
#include "ui/design_system/theme/app_style.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

namespace {

using C = LagwardenColors;

ColorScheme darkScheme()
{
    ColorScheme scheme;
    // Generated tones of the cyan seed for the roles the design leaves alone.
    scheme.primaryContainer = QColor(0x004F58);
    scheme.onPrimaryContainer = QColor(0x9EEFFD);
    scheme.secondaryContainer = QColor(0x334B4F);
    scheme.onSecondaryContainer = QColor(0xCDE7EC);
    scheme.tertiary = QColor(0xBAC6EA);
    scheme.onTertiary = QColor(0x24304D);
    scheme.tertiaryContainer = QColor(0x3B4664);
    scheme.onTertiaryContainer = QColor(0xDAE2FF);
    scheme.onError = QColor(0x690005);
    scheme.errorContainer = QColor(0x93000A);
    scheme.onErrorContainer = QColor(0xFFDAD6);
    scheme.surfaceVariant = QColor(0x3F484A);
    scheme.inverseSurface = QColor(0xDEE3E5);
    scheme.onInverseSurface = QColor(0x2B3133);
    scheme.inversePrimary = QColor(0x006874);
    scheme.shadow = QColor(Qt::black);
    scheme.scrim = QColor(Qt::black);
    // The design's own roles.
    scheme.primary = C::accent;
    scheme.onPrimary = C::onAccent;
    scheme.secondary = C::secondaryAccent;
    scheme.onSecondary = C::ink;
    scheme.surface = C::surface;
    scheme.onSurface = C::ink;
    scheme.onSurfaceVariant = C::inkMuted;
    scheme.outline = C::borderStrong;
    scheme.outlineVariant = C::rule;
    scheme.error = C::danger;
    scheme.surfaceTint = scheme.primary;
    return scheme;
}

TextStyle baseRole(double size, int weight)
{
    return LagwardenType::sans(C::ink, size, weight);
}

} // namespace

int ButtonTheme::elevation(State state) const
{
    switch (state) {
    case State::disabled:
        return 0;
    case State::pressed:
        return pressedElevation;
    case State::enabled:
    case State::hovered:
        break;
    }
    return enabledElevation;
}

QColor ButtonTheme::backgroundFor(State state) const
{
    return state == State::disabled ? disabledBackground : background;
}

QColor ButtonTheme::foregroundFor(State state) const
{
    return state == State::disabled ? disabledForeground : foreground;
}

AppTheme AppTheme::build()
{
    AppTheme theme;
    theme.colorScheme = darkScheme();
    theme.scaffoldBackground = C::background;
    theme.canvas = C::background;
    theme.fontFamily = LagwardenType::sansFamily;

    theme.appBar = { C::background, C::ink, 0, 0, false };
    theme.card = { C::surface, C::border, 0, 10, 1, QMargins() };

    ButtonTheme filled;
    filled.background = C::accent;
    filled.foreground = C::onAccent;
    filled.disabledBackground = Qt::transparent;
    filled.disabledForeground = C::inkFaint;
    filled.border = Qt::transparent;
    filled.minimumSize = QSize(44, 44);
    filled.padding = QMargins(18, 13, 18, 13);
    filled.radius = 8;
    filled.textSize = 14;
    filled.textWeight = 600;
    filled.shadowColor = QColor::fromRgba(0x33000000);
    filled.enabledElevation = 3;
    filled.pressedElevation = 1;
    theme.filledButton = filled;

    ButtonTheme outlined;
    outlined.background = Qt::transparent;
    outlined.foreground = C::inkSoft;
    outlined.disabledBackground = Qt::transparent;
    outlined.disabledForeground = C::inkFaint;
    outlined.border = C::borderStrong;
    outlined.minimumSize = QSize(44, 44);
    outlined.padding = QMargins(18, 13, 18, 13);
    outlined.radius = 8;
    outlined.textSize = 14;
    outlined.textWeight = 400;
    outlined.shadowColor = Qt::transparent;
    theme.outlinedButton = outlined;

    // Text buttons keep the standard look on the accent: a pill with no fill.
    ButtonTheme text;
    text.background = Qt::transparent;
    text.foreground = C::accent;
    text.disabledBackground = Qt::transparent;
    text.disabledForeground = C::inkFaint;
    text.border = Qt::transparent;
    text.minimumSize = QSize(64, 40);
    text.padding = QMargins(12, 8, 12, 8);
    text.radius = 20;
    text.textSize = 14;
    text.textWeight = 500;
    text.shadowColor = Qt::transparent;
    theme.textButton = text;

    theme.iconColor = C::inkIcon;
    theme.progress = { C::accent, C::track };
    theme.switchTheme = { C::onAccent, C::inkIcon, C::accent, C::border, Qt::transparent };
    theme.navigationBar = { C::navBackground, QColor::fromRgba(0x1A22D3EE), C::inkIcon }; // the accent at 10 %
    theme.snackBar = { true, C::surface, C::ink, 8 };

    TextTheme &roles = theme.textTheme;
    roles.displayLarge = baseRole(57, 400);
    roles.displayMedium = baseRole(45, 400);
    roles.displaySmall = baseRole(36, 400);
    roles.headlineLarge = baseRole(32, 400);
    roles.headlineMedium = baseRole(28, 400);
    roles.headlineSmall = LagwardenType::sectionHeading();
    roles.titleLarge = LagwardenType::panelTitle();
    roles.titleMedium = LagwardenType::panelTitleSmall();
    roles.titleSmall = baseRole(14, 500);
    roles.bodyLarge = LagwardenType::body();
    roles.bodyMedium = LagwardenType::bodyPanel();
    roles.bodySmall = LagwardenType::interpretation();
    roles.labelLarge = baseRole(14, 500);
    roles.labelMedium = LagwardenType::monoLabelWide();
    roles.labelSmall = baseRole(11, 500);

    theme.divider = { C::rule, 1 };
    return theme;
}

QPalette AppTheme::palette() const
{
    QPalette palette;
    const auto all
        = [&palette](QPalette::ColorRole role, const QColor &color) { palette.setColor(QPalette::All, role, color); };
    all(QPalette::Window, scaffoldBackground);
    all(QPalette::WindowText, colorScheme.onSurface);
    all(QPalette::Base, colorScheme.surface);
    all(QPalette::AlternateBase, progress.linearTrack);
    all(QPalette::Text, colorScheme.onSurface);
    all(QPalette::Button, colorScheme.surface);
    all(QPalette::ButtonText, outlinedButton.foreground);
    all(QPalette::BrightText, colorScheme.onSurface);
    all(QPalette::Highlight, colorScheme.primary);
    all(QPalette::HighlightedText, colorScheme.onPrimary);
    all(QPalette::Link, colorScheme.primary);
    all(QPalette::LinkVisited, colorScheme.primary);
    all(QPalette::PlaceholderText, LagwardenColors::inkLabel);
    all(QPalette::ToolTipBase, snackBar.background);
    all(QPalette::ToolTipText, snackBar.text);
    // The shades Fusion draws bevels and frames with.
    all(QPalette::Light, colorScheme.outline);
    all(QPalette::Midlight, card.border);
    all(QPalette::Mid, card.border);
    all(QPalette::Dark, divider.color);
    all(QPalette::Shadow, QColor(Qt::black));
    for (const auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::BrightText })
        palette.setColor(QPalette::Disabled, role, LagwardenColors::inkFaint);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, withOpacity(colorScheme.primary, 0.4));
    return palette;
}

QFont AppTheme::defaultFont() const
{
    return textTheme.bodyMedium.withFamily(fontFamily).font();
}

void applyAppTheme(QApplication &application, const AppTheme &theme)
{
    AppFonts::load();
    application.setStyle(new AppStyle(theme));
    application.setPalette(theme.palette());
    application.setFont(theme.defaultFont());
}

void setButtonRole(QPushButton *button, ButtonRole role)
{
    const AppTheme theme = AppStyle::themeOf(button);
    const ButtonTheme &look = role == ButtonRole::filled ? theme.filledButton
        : role == ButtonRole::outlined                   ? theme.outlinedButton
                                                         : theme.textButton;
    button->setProperty(buttonRoleProperty, int(role));
    button->setFont(LagwardenType::sans(look.foreground, look.textSize, look.textWeight).font());
    button->setAttribute(Qt::WA_Hover);
    button->update();
}

} // namespace lagwarden
