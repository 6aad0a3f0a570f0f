#pragma once

#include <QColor>
#include <QMargins>
#include <QPalette>
#include <QSize>
#include <QString>

#include "ui/design_system/theme/lagwarden_type.h"

class QApplication;
class QPushButton;

namespace lagwarden {

// The colour roles of the theme. The roles the design names are set from the palette; the others are
// the tones a cyan seed gives a dark scheme (primary and error containers at tone 30, on-containers at
// tone 90, neutral surfaces of the seed's hue).
struct ColorScheme {
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor outline, outlineVariant;
    QColor inverseSurface, onInverseSurface, inversePrimary;
    QColor shadow, scrim, surfaceTint;
    friend bool operator==(const ColorScheme &, const ColorScheme &) = default;
};

// What a button looks like in each state. `elevation` is a shadow depth in logical pixels.
struct ButtonTheme {
    enum class State { enabled, hovered, pressed, disabled };

    QColor background; // transparent for outlined and text buttons
    QColor foreground; // text and icon
    QColor disabledBackground;
    QColor disabledForeground;
    QColor border; // transparent: no border
    QSize minimumSize;
    QMargins padding;
    int radius = 8;
    double textSize = 14;
    int textWeight = 400;
    QColor shadowColor;
    int enabledElevation = 0;
    int pressedElevation = 0;

    int elevation(State state) const;
    QColor backgroundFor(State state) const;
    QColor foregroundFor(State state) const;
    friend bool operator==(const ButtonTheme &, const ButtonTheme &) = default;
};

// The text roles of the standard controls; the design's roles come from the type scale.
struct TextTheme {
    TextStyle displayLarge, displayMedium, displaySmall;
    TextStyle headlineLarge, headlineMedium, headlineSmall;
    TextStyle titleLarge, titleMedium, titleSmall;
    TextStyle bodyLarge, bodyMedium, bodySmall;
    TextStyle labelLarge, labelMedium, labelSmall;
    friend bool operator==(const TextTheme &, const TextTheme &) = default;
};

// The one theme of the application, dark, used whatever the system's appearance. A plain value built
// from the tokens; applyAppTheme() hands it to Qt (palette, style, default font).
struct AppTheme {
    ColorScheme colorScheme;
    QColor scaffoldBackground;
    QColor canvas;
    QString fontFamily;

    struct AppBar {
        QColor background, foreground;
        int elevation = 0, scrolledUnderElevation = 0;
        bool centerTitle = false;
        friend bool operator==(const AppBar &, const AppBar &) = default;
    } appBar;
    struct Card {
        QColor fill, border;
        int elevation = 0, radius = 10, borderWidth = 1;
        QMargins margin;
        friend bool operator==(const Card &, const Card &) = default;
    } card;
    ButtonTheme filledButton;
    ButtonTheme outlinedButton;
    ButtonTheme textButton;
    QColor iconColor;
    struct Progress {
        QColor color, linearTrack;
        friend bool operator==(const Progress &, const Progress &) = default;
    } progress;
    struct Switch {
        QColor thumbSelected, thumbUnselected, trackSelected, trackUnselected, trackOutline;
        friend bool operator==(const Switch &, const Switch &) = default;
    } switchTheme;
    struct NavigationBar {
        QColor background, indicator, icon;
        friend bool operator==(const NavigationBar &, const NavigationBar &) = default;
    } navigationBar;
    struct SnackBar {
        bool floating = true;
        QColor background, text;
        int radius = 8;
        friend bool operator==(const SnackBar &, const SnackBar &) = default;
    } snackBar;
    TextTheme textTheme;
    struct Divider {
        QColor color;
        int thickness = 1;
        friend bool operator==(const Divider &, const Divider &) = default;
    } divider;

    // A new theme each call.
    static AppTheme build();
    // The palette of the standard widgets.
    QPalette palette() const;
    // The default font of the standard widgets (IBM Plex Sans, the medium body size).
    QFont defaultFont() const;

    friend bool operator==(const AppTheme &, const AppTheme &) = default;
};

// Loads the bundled fonts and makes `theme` the look of every widget of `application`: the Fusion-based
// style of the theme, its palette and its default font. The root view calls it once at start and again
// whenever it rebuilds the theme.
void applyAppTheme(QApplication &application, const AppTheme &theme);

// Picks a push button's look in the theme's style (a dynamic property of the button) and gives it the
// role's font. A button without a role is drawn outlined.
inline constexpr char buttonRoleProperty[] = "lagwardenButtonRole";
enum class ButtonRole { filled, outlined, text };
void setButtonRole(QPushButton *button, ButtonRole role);

} // namespace lagwarden
