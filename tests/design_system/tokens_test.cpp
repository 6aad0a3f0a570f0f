#include <utility>

#include <QApplication>
#include <QFontInfo>
#include <QPushButton>

#include <gtest/gtest.h>

#include "ui/design_system/theme/app_fonts.h"
#include "ui/design_system/theme/app_icons.h"
#include "ui/design_system/theme/app_style.h"
#include "ui/design_system/theme/app_theme.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/design_system/theme/lagwarden_spacing.h"
#include "ui/design_system/theme/lagwarden_type.h"

namespace lagwarden {
namespace {

TEST(LagwardenColors, GradeColoursFollowTheLetterInAnyCase)
{
    struct Case {
        const char *grade;
        QColor expected;
    };
    const Case cases[] = {
        { "A", QColor(0x4ADE80) },
        { "a", QColor(0x4ADE80) },
        { "A+", QColor(0x4ADE80) },
        { "b", QColor(0xA3E635) },
        { "C", QColor(0xFACC15) },
        { "d", QColor(0xFB923C) },
        { "F", QColor(0xF87171) },
        { "", QColor(0x6C6C79) },
        { "—", QColor(0x6C6C79) },
        { "E", QColor(0x6C6C79) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.grade);
        EXPECT_EQ(LagwardenColors::grade(QString::fromUtf8(c.grade)), c.expected);
    }
}

TEST(LagwardenSpacing, ColumnGapShrinksWhenCompact)
{
    EXPECT_EQ(LagwardenSpacing::columnGap(true), 24);
    EXPECT_EQ(LagwardenSpacing::columnGap(false), 32);
}

TEST(LagwardenType, NewsreaderStylesCarryOpticalSizeAndWeightInsteadOfAFontWeight)
{
    const TextStyle &hero = LagwardenType::figureHero();
    EXPECT_EQ(hero.family, QStringLiteral("Newsreader"));
    EXPECT_EQ(hero.fontVariations, (QList<FontVariation> { { "opsz", 68 }, { "wght", 400 } }));
    EXPECT_FALSE(hero.weight.has_value());
    EXPECT_EQ(hero.letterSpacing, -2.0);
    EXPECT_EQ(hero.height, 0.95);

    const TextStyle &title = LagwardenType::windowTitle();
    EXPECT_EQ(title.fontVariations, (QList<FontVariation> { { "opsz", 19 }, { "wght", 500 } }));
    EXPECT_FALSE(title.weight.has_value());
    EXPECT_EQ(title.effectiveWeight(), 500);

    // The optical size is the size clamped to 6..72.
    EXPECT_EQ(LagwardenType::serif(Qt::white, 90).fontVariations.constFirst().value, 72);
    EXPECT_EQ(LagwardenType::serif(Qt::white, 4).fontVariations.constFirst().value, 6);
}

TEST(LagwardenType, ScaleMatchesItsTable)
{
    struct Case {
        const char *name;
        const TextStyle &style;
        QString family;
        double size;
        int weight;
        QColor color;
    };
    const QString mono = LagwardenType::monoFamily, sans = LagwardenType::sansFamily,
                  serif = LagwardenType::serifFamily;
    const Case cases[] = {
        { "monoLabel", LagwardenType::monoLabel(), mono, 9, 600, QColor(0x6C6C79) },
        { "monoLabelWide", LagwardenType::monoLabelWide(), mono, 10, 600, QColor(0x6C6C79) },
        { "monoValue", LagwardenType::monoValue(), mono, 11.5, 400, QColor(0xF4F2ED) },
        { "listRow", LagwardenType::listRow(), sans, 12.5, 400, QColor(0xD8D6CF) },
        { "bodyPanel", LagwardenType::bodyPanel(), sans, 13.5, 400, QColor(0xA9A9B6) },
        { "cardSubtitle", LagwardenType::cardSubtitle(), sans, 12, 500, QColor(0xA9A9B6) },
        { "cardTitle", LagwardenType::cardTitle(), sans, 15, 600, QColor(0xF4F2ED) },
        { "figure", LagwardenType::figure(), serif, 30, 400, QColor(0xF4F2ED) },
        { "verdictHero", LagwardenType::verdictHero(), serif, 40, 400, QColor(0xF4F2ED) },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.style.family, c.family);
        EXPECT_EQ(c.style.size, c.size);
        EXPECT_EQ(c.style.effectiveWeight(), c.weight);
        EXPECT_EQ(c.style.color, c.color);
    }
    EXPECT_EQ(LagwardenType::bodyPanel().lineHeight(), 13.5 * 1.6);
    // A style is built once: every read is the same object.
    EXPECT_EQ(&LagwardenType::verdict(), &LagwardenType::verdict());
}

TEST(AppFonts, TheThreeFamiliesAreBundled)
{
    const QStringList available = AppFonts::load();
    EXPECT_TRUE(available.contains(QStringLiteral("IBM Plex Mono")));
    EXPECT_TRUE(available.contains(QStringLiteral("IBM Plex Sans")));
    EXPECT_TRUE(available.contains(QStringLiteral("Newsreader")));
    // A style's font resolves to its own family, at its weight.
    EXPECT_EQ(QFontInfo(LagwardenType::monoLabel().font()).family(), QStringLiteral("IBM Plex Mono"));
    EXPECT_EQ(QFontInfo(LagwardenType::windowTitle().font()).family(), QStringLiteral("Newsreader"));
    EXPECT_EQ(QFontInfo(LagwardenType::windowTitle().font()).weight(), 500);
    // Every bundled weight is registered, each from its own file.
    const std::pair<QString, int> weights[]
        = { { QStringLiteral("IBM Plex Sans"), 400 }, { QStringLiteral("IBM Plex Sans"), 500 },
              { QStringLiteral("IBM Plex Sans"), 600 }, { QStringLiteral("IBM Plex Mono"), 400 },
              { QStringLiteral("IBM Plex Mono"), 600 }, { QStringLiteral("Newsreader"), 400 } };
    for (const auto &[family, weight] : weights) {
        SCOPED_TRACE(qPrintable(family + u' ' + QString::number(weight)));
        QFont font(family);
        font.setWeight(QFont::Weight(weight));
        EXPECT_EQ(QFontInfo(font).family(), family);
        EXPECT_EQ(QFontInfo(font).weight(), weight);
    }
    // A family that is not there falls back to a system font rather than failing.
    const QFont missing = LagwardenType::sans(Qt::white, 12).withFamily(QStringLiteral("No Such Family")).font();
    EXPECT_FALSE(QFontInfo(missing).family().isEmpty());
}

TEST(AppTheme, FilledButtonElevationAndColoursByState)
{
    const AppTheme theme = AppTheme::build();
    const ButtonTheme &filled = theme.filledButton;
    EXPECT_EQ(filled.elevation(ButtonTheme::State::disabled), 0);
    EXPECT_EQ(filled.elevation(ButtonTheme::State::pressed), 1);
    EXPECT_EQ(filled.elevation(ButtonTheme::State::enabled), 3);
    EXPECT_EQ(filled.elevation(ButtonTheme::State::hovered), 3);
    EXPECT_EQ(filled.backgroundFor(ButtonTheme::State::disabled).alpha(), 0);
    EXPECT_EQ(filled.foregroundFor(ButtonTheme::State::disabled), QColor(0x4A4A55));
    EXPECT_EQ(filled.backgroundFor(ButtonTheme::State::enabled), QColor(0x22D3EE));
    EXPECT_EQ(filled.foregroundFor(ButtonTheme::State::enabled), QColor(0x06181C));
    EXPECT_EQ(filled.minimumSize, QSize(44, 44));
    EXPECT_EQ(filled.padding, QMargins(18, 13, 18, 13));
    EXPECT_EQ(theme.outlinedButton.border, QColor(0x2A2A32));
    EXPECT_EQ(theme.outlinedButton.foreground, QColor(0xD8D6CF));
}

TEST(AppTheme, SchemeAndRolesComeFromTheTokens)
{
    const AppTheme theme = AppTheme::build();
    EXPECT_EQ(theme.colorScheme.primary, QColor(0x22D3EE));
    EXPECT_EQ(theme.colorScheme.onPrimary, QColor(0x06181C));
    EXPECT_EQ(theme.colorScheme.secondary, QColor(0x3B82F6));
    EXPECT_EQ(theme.colorScheme.surface, QColor(0x101015));
    EXPECT_EQ(theme.colorScheme.outlineVariant, QColor(0x1A1A20));
    EXPECT_EQ(theme.colorScheme.error, QColor(0xF87171));
    EXPECT_EQ(theme.scaffoldBackground, QColor(0x0A0A0D));
    EXPECT_EQ(theme.navigationBar.indicator, QColor::fromRgba(0x1A22D3EE));
    EXPECT_EQ(theme.textTheme.bodyLarge, LagwardenType::body());
    EXPECT_EQ(theme.textTheme.labelMedium, LagwardenType::monoLabelWide());
    EXPECT_EQ(theme.textTheme.titleMedium, LagwardenType::panelTitleSmall());
    EXPECT_EQ(theme.textTheme.displayLarge.color, QColor(0xF4F2ED));
    // A new value each call, equal in content.
    EXPECT_EQ(AppTheme::build(), theme);

    const QPalette palette = theme.palette();
    EXPECT_EQ(palette.color(QPalette::Window), QColor(0x0A0A0D));
    EXPECT_EQ(palette.color(QPalette::Highlight), QColor(0x22D3EE));
    EXPECT_EQ(palette.color(QPalette::Disabled, QPalette::ButtonText), QColor(0x4A4A55));
}

TEST(AppTheme, AppliedThemeStylesTheStandardButtons)
{
    ASSERT_NE(qobject_cast<AppStyle *>(QApplication::style()), nullptr);
    QPushButton button(QStringLiteral("Continue"));
    setButtonRole(&button, ButtonRole::filled);
    EXPECT_EQ(AppStyle::roleOf(&button), ButtonRole::filled);
    EXPECT_GE(button.sizeHint().height(), 44);
    EXPECT_GE(button.sizeHint().width(), 44);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), QColor(0x0A0A0D));
}

TEST(IconProvider, DrawsBundledIconsInBothFormsAndAnyColour)
{
    for (const AppIcon &icon :
        { AppIcon::outlined("home"), AppIcon::filled("home"), AppIcon::outlined("chevron_right") }) {
        SCOPED_TRACE(icon.name.toStdString());
        ASSERT_TRUE(IconProvider::has(icon));
        const QImage image = IconProvider::pixmap(icon, 24, QColor(0x22D3EE)).toImage();
        ASSERT_EQ(image.size(), QSize(24, 24));
        bool tinted = false;
        for (int y = 0; y < image.height() && !tinted; ++y)
            for (int x = 0; x < image.width() && !tinted; ++x)
                tinted
                    = image.pixelColor(x, y).alpha() == 255 && image.pixelColor(x, y).rgb() == QColor(0x22D3EE).rgb();
        EXPECT_TRUE(tinted);
    }
    // The two forms are different drawings.
    EXPECT_NE(IconProvider::pixmap(AppIcon::outlined("home"), 24, Qt::white).toImage(),
        IconProvider::pixmap(AppIcon::filled("home"), 24, Qt::white).toImage());
    EXPECT_FALSE(IconProvider::has(AppIcon::outlined("no_such_icon")));
    EXPECT_EQ(IconProvider::pixmap(AppIcon::outlined("no_such_icon"), 16, Qt::white).size(), QSize(16, 16));
}

} // namespace
} // namespace lagwarden
