#include "ui/design_system/theme/lagwarden_type.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>

#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {

namespace {

// Qt takes whole pixel sizes only; a point size carries the fraction (11.5 px) exactly.
double pointsPerPixel()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    return 72.0 / (dpi > 0 ? dpi : 96.0);
}

QFont::StyleHint styleHintFor(const QString &family)
{
    if (family == LagwardenType::monoFamily)
        return QFont::Monospace;
    if (family == LagwardenType::serifFamily)
        return QFont::Serif;
    return QFont::SansSerif;
}

} // namespace

TextStyle TextStyle::withColor(const QColor &value) const
{
    TextStyle style = *this;
    style.color = value;
    return style;
}

TextStyle TextStyle::withSize(double value) const
{
    TextStyle style = *this;
    style.size = value;
    return style;
}

TextStyle TextStyle::withHeight(double value) const
{
    TextStyle style = *this;
    style.height = value;
    return style;
}

TextStyle TextStyle::withLetterSpacing(double value) const
{
    TextStyle style = *this;
    style.letterSpacing = value;
    return style;
}

TextStyle TextStyle::withWeight(int value) const
{
    TextStyle style = *this;
    style.weight = value;
    return style;
}

TextStyle TextStyle::withFamily(const QString &value) const
{
    TextStyle style = *this;
    style.family = value;
    return style;
}

int TextStyle::effectiveWeight() const
{
    if (weight)
        return *weight;
    for (const FontVariation &variation : fontVariations)
        if (variation.axis == QLatin1String("wght"))
            return int(variation.value);
    return 400;
}

QFont TextStyle::font() const
{
    QFont font;
    font.setFamilies({ family });
    font.setStyleHint(styleHintFor(family));
    font.setPointSizeF(size * pointsPerPixel());
    // Qt 6.4 cannot drive font axes: the bundled Newsreader instances are picked by weight, so the
    // "wght" variation becomes the font weight. The optical size stays with the style as data.
    font.setWeight(QFont::Weight(std::clamp(effectiveWeight(), 100, 900)));
    if (letterSpacing)
        font.setLetterSpacing(QFont::AbsoluteSpacing, *letterSpacing);
    font.setKerning(true);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

double TextStyle::lineHeight() const
{
    if (height)
        return size * *height;
    return QFontMetricsF(font()).height();
}

TextStyle LagwardenType::mono(const QColor &color, double size, int weight, std::optional<double> letterSpacing)
{
    return TextStyle { monoFamily, size, weight, letterSpacing, std::nullopt, color, {} };
}

TextStyle LagwardenType::sans(const QColor &color, double size, int weight, std::optional<double> height)
{
    return TextStyle { sansFamily, size, weight, std::nullopt, height, color, {} };
}

TextStyle LagwardenType::serif(
    const QColor &color, double size, double weight, std::optional<double> height, std::optional<double> letterSpacing)
{
    return TextStyle { serifFamily, size, std::nullopt, letterSpacing, height, color,
        { FontVariation { QStringLiteral("opsz"), std::clamp(size, 6.0, 72.0) },
            FontVariation { QStringLiteral("wght"), weight } } };
}

#define LAGWARDEN_STYLE(name, expression)                                                                              \
    const TextStyle &LagwardenType::name()                                                                             \
    {                                                                                                                  \
        static const TextStyle style = expression;                                                                     \
        return style;                                                                                                  \
    }

LAGWARDEN_STYLE(monoLabel, mono(LagwardenColors::inkLabel, 9, 600, 1.1))
LAGWARDEN_STYLE(monoLabelWide, mono(LagwardenColors::inkLabel, 10, 600, 1.3))
LAGWARDEN_STYLE(monoAxis, mono(LagwardenColors::inkFaint, 9))
LAGWARDEN_STYLE(monoMeta, mono(LagwardenColors::inkFaint, 10, 400, 1.0))
LAGWARDEN_STYLE(monoValue, mono(LagwardenColors::ink, 11.5))
LAGWARDEN_STYLE(listRow, sans(LagwardenColors::inkSoft, 12.5))
LAGWARDEN_STYLE(interpretation, sans(LagwardenColors::inkLabel, 12, 400, 1.45))
LAGWARDEN_STYLE(bodyPanel, sans(LagwardenColors::inkMuted, 13.5, 400, 1.6))
LAGWARDEN_STYLE(body, sans(LagwardenColors::inkMuted, 14.5, 400, 1.6))
LAGWARDEN_STYLE(consequence, sans(LagwardenColors::inkLabel, 11.5, 400, 1.45))
LAGWARDEN_STYLE(cardSubtitle, sans(LagwardenColors::inkMuted, 12, 500))
LAGWARDEN_STYLE(buttonLabel, sans(LagwardenColors::ink, 14, 600))
LAGWARDEN_STYLE(cardTitle, sans(LagwardenColors::ink, 15, 600))
LAGWARDEN_STYLE(panelTitleSmall, serif(LagwardenColors::ink, 17))
LAGWARDEN_STYLE(panelTitle, serif(LagwardenColors::ink, 18))
LAGWARDEN_STYLE(sectionHeading, serif(LagwardenColors::ink, 26, 400, 1.15))
LAGWARDEN_STYLE(unitSuffix, serif(LagwardenColors::inkLabel, 13))
LAGWARDEN_STYLE(figure, serif(LagwardenColors::ink, 30, 400, 1.0))
LAGWARDEN_STYLE(figureCompact, serif(LagwardenColors::ink, 24, 400, 1.0))
LAGWARDEN_STYLE(figureLarge, serif(LagwardenColors::ink, 46, 400, 1.0))
LAGWARDEN_STYLE(figureHero, serif(LagwardenColors::ink, 68, 400, 0.95, -2.0))
LAGWARDEN_STYLE(verdict, serif(LagwardenColors::ink, 34, 400, 1.12, -0.8))
LAGWARDEN_STYLE(verdictHero, serif(LagwardenColors::ink, 40, 400, 1.1, -1.0))
LAGWARDEN_STYLE(windowTitle, serif(LagwardenColors::ink, 19, 500, std::nullopt, -0.2))

#undef LAGWARDEN_STYLE

} // namespace lagwarden
