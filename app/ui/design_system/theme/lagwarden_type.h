#pragma once

#include <optional>

#include <QColor>
#include <QFont>
#include <QList>
#include <QString>

namespace lagwarden {

// One axis setting of a variable font ("opsz" 30, "wght" 400).
struct FontVariation {
    QString axis;
    double value = 0.0;
    friend bool operator==(const FontVariation &, const FontVariation &) = default;
};

// A named text style: family, size and colour plus the properties a style may leave unset. Sizes and
// letter spacing are logical pixels; `height` is the line height as a multiple of the size.
struct TextStyle {
    QString family;
    double size = 14.0;
    std::optional<int> weight; // 400 regular, 500 medium, 600 semibold; unset for Newsreader
    std::optional<double> letterSpacing; // unset: the font's own spacing
    std::optional<double> height; // unset: the font's natural line height
    QColor color;
    QList<FontVariation> fontVariations; // Newsreader only, in the order "opsz", "wght"

    TextStyle withColor(const QColor &value) const;
    TextStyle withSize(double value) const; // the font variations stay as they were
    TextStyle withHeight(double value) const;
    TextStyle withLetterSpacing(double value) const;
    TextStyle withWeight(int value) const;
    TextStyle withFamily(const QString &value) const;

    // The weight the font is drawn with: `weight`, else the "wght" variation, else 400.
    int effectiveWeight() const;
    // The Qt font of this style; a family that is not installed falls back to the system's font of
    // the same kind (monospace, sans serif, serif).
    QFont font() const;
    // The height of one line box in logical pixels: size × height when set, else the font's own.
    double lineHeight() const;

    friend bool operator==(const TextStyle &, const TextStyle &) = default;
};

// The type scale. Each style is built on first use and shared for the life of the process.
struct LagwardenType {
    static inline const QString monoFamily = QStringLiteral("IBM Plex Mono");
    static inline const QString sansFamily = QStringLiteral("IBM Plex Sans");
    static inline const QString serifFamily = QStringLiteral("Newsreader");

    static const TextStyle &monoLabel();
    static const TextStyle &monoLabelWide();
    static const TextStyle &monoAxis();
    static const TextStyle &monoMeta();
    static const TextStyle &monoValue();
    static const TextStyle &listRow();
    static const TextStyle &interpretation();
    static const TextStyle &bodyPanel();
    static const TextStyle &body();
    static const TextStyle &consequence();
    static const TextStyle &cardSubtitle();
    static const TextStyle &buttonLabel();
    static const TextStyle &cardTitle();
    static const TextStyle &panelTitleSmall();
    static const TextStyle &panelTitle();
    static const TextStyle &sectionHeading();
    static const TextStyle &unitSuffix();
    static const TextStyle &figure();
    static const TextStyle &figureCompact();
    static const TextStyle &figureLarge();
    static const TextStyle &figureHero();
    static const TextStyle &verdict();
    static const TextStyle &verdictHero();
    static const TextStyle &windowTitle();

    // The builders of the scale, public for derived styles of other views.
    static TextStyle mono(
        const QColor &color, double size, int weight = 400, std::optional<double> letterSpacing = std::nullopt);
    static TextStyle sans(
        const QColor &color, double size, int weight = 400, std::optional<double> height = std::nullopt);
    // Newsreader sets no font weight: it carries "opsz" (the size clamped to 6..72) and "wght".
    static TextStyle serif(const QColor &color, double size, double weight = 400,
        std::optional<double> height = std::nullopt, std::optional<double> letterSpacing = std::nullopt);
};

} // namespace lagwarden
