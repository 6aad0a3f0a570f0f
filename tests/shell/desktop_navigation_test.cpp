#include <gtest/gtest.h>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "ui/desktop/desktop_navigation.h"

namespace lagwarden {
namespace {

TEST(DesktopTarget, EqualityAndHashFollowSectionAndPanel)
{
    const DesktopTarget changes { DesktopSection::fix, DesktopPanel::changes };
    const DesktopTarget sameChanges { DesktopSection::fix, DesktopPanel::changes };
    EXPECT_EQ(changes, sameChanges);
    EXPECT_EQ(qHash(changes), qHash(sameChanges));

    const DesktopTarget home { DesktopSection::home, std::nullopt };
    const DesktopTarget homeFullCheck { DesktopSection::home, DesktopPanel::homeFullCheck };
    EXPECT_NE(home, homeFullCheck);
    EXPECT_EQ(home, (DesktopTarget { DesktopSection::home, std::nullopt }));
    EXPECT_NE(changes, (DesktopTarget { DesktopSection::watch, DesktopPanel::changes }));
}

TEST(DesktopSection, TextAndPrintedForms)
{
    EXPECT_EQ(sectionName(DesktopSection::thisPc), "thisPc");
    EXPECT_EQ(railKey(DesktopSection::thisPc), "desktop-nav-thisPc");
    EXPECT_EQ(printed(DesktopSection::aiDoctor), "DesktopSection.aiDoctor");
    EXPECT_EQ(printed(DesktopPanel::homeFullCheck), "DesktopPanel.homeFullCheck");
}

TEST(RailDestinations, NineEntriesWithTheSpacerTakingNoShortcut)
{
    const AppLocalizations strings = appStringsFor(AppLocale::fromName("en"), {});
    const QList<RailDestination> rail = _railDestinations(strings, false);
    ASSERT_EQ(rail.size(), 9);

    struct Expected {
        DesktopSection section;
        const char *label;
        int digit;
    };
    const Expected expected[] = {
        { DesktopSection::home, "Home", 1 },
        { DesktopSection::fix, "Fix", 2 },
        { DesktopSection::investigate, "Investigate", 3 },
        { DesktopSection::watch, "Watch", 4 },
        { DesktopSection::gaming, "Gaming", 5 },
        { DesktopSection::thisPc, "This PC", 6 },
    };
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rail[i].section, expected[i].section);
        EXPECT_EQ(rail[i].label, expected[i].label);
        EXPECT_EQ(rail[i].shortcutLabel, shortcutModifierLabel() + QString::number(expected[i].digit));
        EXPECT_FALSE(rail[i].spacer);
    }
    EXPECT_TRUE(rail[6].spacer);
    EXPECT_TRUE(rail[6].label.isEmpty());
    EXPECT_EQ(rail[7].section, DesktopSection::account);
    EXPECT_EQ(rail[7].shortcutLabel, shortcutModifierLabel() + "7");
    EXPECT_EQ(rail[8].section, DesktopSection::settings);
    EXPECT_EQ(rail[8].shortcutLabel, shortcutModifierLabel() + "8");
    EXPECT_EQ(rail[0].icon, AppIcon::outlined("home"));
    EXPECT_EQ(rail[0].selectedIcon, AppIcon::filled("home"));
}

TEST(RailDestinations, OnlyWatchCarriesTheIncidentDot)
{
    const AppLocalizations strings = appStringsFor(AppLocale::fromName("en"), {});
    for (const bool open : { false, true }) {
        for (const RailDestination &entry : _railDestinations(strings, open))
            EXPECT_EQ(entry.attention, open && entry.section == DesktopSection::watch && !entry.spacer);
    }
}

TEST(SectionIdentity, HeaderTextsPerSection)
{
    const AppLocalizations strings = appStringsFor(AppLocale::fromName("en"), {});
    EXPECT_EQ(_identity(strings, DesktopSection::home), (SurfaceIdentity { "Home", "Is my internet OK right now?" }));
    EXPECT_EQ(_identity(strings, DesktopSection::investigate).description, "Where exactly is the problem?");
    EXPECT_EQ(_identity(strings, DesktopSection::aiDoctor).title, "DE Vodezu");
    EXPECT_EQ(_identity(strings, DesktopSection::thisPc).title, "This PC");
}

TEST(Shortcuts, DigitsOneToEightSkipTheFullPageSections)
{
    const QList<DesktopSection> &sections = shortcutSections();
    ASSERT_EQ(sections.size(), 8);
    EXPECT_EQ(sections[6], DesktopSection::account);
    EXPECT_FALSE(sections.contains(DesktopSection::aiDoctor));
    EXPECT_FALSE(sections.contains(DesktopSection::teams));
    EXPECT_EQ(
        _rail(DesktopSection::teams, "Teams", AppIcon::outlined("groups"), AppIcon::filled("groups")).shortcutLabel,
        shortcutModifierLabel() + "0");
}

} // namespace
} // namespace lagwarden
