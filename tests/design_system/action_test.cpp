#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "support/screen_test_kit.h"
#include "support/wait_for.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/inline_row_action.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/controls/toggle_with_consequence.h"
#include "ui/design_system/panels/what_to_do_callout.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {
namespace {

TEST(PrimaryActionWidget, EnabledOnlyWithACallbackAndGlowsOnlyThen)
{
    int presses = 0;
    PrimaryAction action({ QStringLiteral("boost-now"), QStringLiteral("Boost now"), AppIcon::outlined("bolt"),
        [&presses] { ++presses; }, 44, std::nullopt });
    test::showAt(&action, QSize(300, 60));
    EXPECT_EQ(action.objectName(), QStringLiteral("boost-now"));
    EXPECT_EQ(action.button()->height(), 44);
    EXPECT_TRUE(action.hasGlow());
    EXPECT_EQ(action.button()->currentBackground(), QColor(0x22D3EE));
    test::click(action.button());
    EXPECT_EQ(presses, 1);
    // The keyboard's activation of the focused button.
    action.button()->setFocus();
    QTest::keyClick(action.button(), Qt::Key_Space);
    EXPECT_EQ(presses, 2);

    action.setProps({ QStringLiteral("boost-now"), QStringLiteral("Boost now"), std::nullopt, {}, 44, std::nullopt });
    test::settle();
    EXPECT_FALSE(action.button()->isEnabled());
    EXPECT_FALSE(action.hasGlow());
    EXPECT_EQ(action.button()->currentBackground().alpha(), 0);
    EXPECT_EQ(action.button()->currentBorder(), QColor(0x23232A));
    EXPECT_EQ(action.button()->currentForeground(), QColor(0x4A4A55));
    test::click(action.button());
    EXPECT_EQ(presses, 2);
}

TEST(PrimaryActionWidget, CaptionSharesTheWidth)
{
    PrimaryAction action({ QString(), QStringLiteral("Run the test"), std::nullopt, [] {}, 44,
        QStringLiteral("TAKES ABOUT FORTY SECONDS AND NOTHING ELSE RUNS MEANWHILE") });
    test::showAt(&action, QSize(400, 100));
    ASSERT_TRUE(action.captionView()->isVisible());
    EXPECT_EQ(action.captionView()->x(), action.button()->geometry().right() + 1 + 12);
    EXPECT_LE(action.captionView()->width(), (400 - 12) / 2);
    EXPECT_GE(action.captionView()->shownLineCount(), 2); // the caption may wrap
    EXPECT_EQ(action.button()->height(), 44);
}

TEST(ActionWidgets, AStretchedButtonTakesTheWholeWidth)
{
    for (const bool stretched : { false, true }) {
        SCOPED_TRACE(stretched ? "stretched" : "natural");
        PrimaryAction primary(
            { QString(), QStringLiteral("Export"), std::nullopt, [] {}, 44, std::nullopt, stretched });
        SecondaryAction secondary(
            { QString(), QStringLiteral("Export"), std::nullopt, [] {}, 44, false, false, stretched });
        for (QWidget *action : { static_cast<QWidget *>(&primary), static_cast<QWidget *>(&secondary) })
            test::showAt(action, QSize(420, 60));
        for (ActionButton *button : { primary.button(), secondary.button() }) {
            EXPECT_EQ(button->width(), stretched ? 420 : button->sizeHint().width());
            EXPECT_EQ(button->height(), 44);
        }
    }
}

TEST(SecondaryActionWidget, LongLabelScalesDownOnOneLine)
{
    SecondaryAction action({ QStringLiteral("priority-compare"),
        QStringLiteral("Compare with the previous priority setting"), std::nullopt, [] {}, 36, false, true });
    test::showAt(&action, QSize(120, 36));
    TextView *label = action.button()->labelView();
    EXPECT_EQ(action.button()->height(), 36);
    EXPECT_LE(action.button()->width(), 120);
    EXPECT_LT(label->shownScale(), 1.0);
    EXPECT_EQ(label->shownText(), QStringLiteral("Compare with the previous priority setting"));
    EXPECT_EQ(label->shownLineCount(), 1);
    EXPECT_EQ(label->textStyle().size, 13); // compact
    EXPECT_EQ(action.button()->look().border, QColor(0x2A2A32));

    action.setProps(
        { QStringLiteral("priority-compare"), QStringLiteral("Later"), std::nullopt, [] {}, 44, true, false });
    test::settle();
    EXPECT_EQ(action.button()->look().border, QColor(0x23232A));
    EXPECT_EQ(action.button()->currentForeground(), QColor(0xA9A9B6));
    EXPECT_EQ(action.button()->labelView()->textStyle().size, 14);
    EXPECT_GE(action.button()->width(), 44);
}

TEST(InlineRowActionWidget, ChevronOnlyWhenTappableOrGiven)
{
    int taps = 0;
    InlineRowAction tappable({ QStringLiteral("row"), QStringLiteral("Pause these while gaming"),
        AppIcon::outlined("pause_circle"), std::nullopt, std::nullopt, [&taps] { ++taps; } });
    EXPECT_EQ(tappable.shownTrailingIcon(), AppIcon::outlined("chevron_right"));
    test::showAt(&tappable, QSize(400, 60));
    EXPECT_GE(tappable.height(), 38);
    test::click(&tappable);
    EXPECT_EQ(taps, 1);

    InlineRowAction inert({ QString(), QStringLiteral("Nothing to do"), std::nullopt, std::nullopt, std::nullopt, {} });
    EXPECT_EQ(inert.shownTrailingIcon(), std::nullopt);
    EXPECT_FALSE(inert.isEnabled());

    InlineRowAction given({ QString(), QStringLiteral("Open"), std::nullopt, AppIcon::outlined("open_in_new"),
        QStringLiteral("In your browser"), {} });
    EXPECT_EQ(given.shownTrailingIcon(), AppIcon::outlined("open_in_new"));
    test::showAt(&given, QSize(400, 80));
    EXPECT_TRUE(given.subtitleView()->isVisible());
    EXPECT_EQ(given.subtitleView()->y(), given.labelView()->geometry().bottom() + 1 + 3);
}

TEST(WhatToDoCalloutWidget, MutedChangesTheCalloutColour)
{
    WhatToDoCallout callout(
        { QStringLiteral("what-to-do"), false, QStringLiteral("What to do"), QStringLiteral("Turn on SQM.") });
    EXPECT_EQ(callout.calloutColor(), QColor(0x22D3EE));
    auto *label = test::findByKey<TextView>(&callout, "label");
    EXPECT_EQ(label->text(), QStringLiteral("WHAT TO DO"));
    EXPECT_EQ(label->textStyle().color, QColor(0x22D3EE));
    EXPECT_EQ(label->textStyle().letterSpacing, 1.1);
    callout.setProps({ QStringLiteral("what-to-do"), true, QStringLiteral("What to do"), QStringLiteral("Nothing.") });
    EXPECT_EQ(callout.calloutColor(), QColor(0x2A2A32));
    EXPECT_EQ(label->textStyle().color, QColor(0x6C6C79));
    EXPECT_EQ(test::findByKey<TextView>(&callout, "message")->textStyle().height, 1.55);
}

TEST(ToggleWithConsequenceWidget, AsksForTheNegatedValueAndKeepsItsOwn)
{
    std::vector<bool> asked;
    ToggleWithConsequenceProps props { QStringLiteral("gaming-auto-boost"), QStringLiteral("Auto boost"),
        QStringLiteral("Boosts when a game starts."), false, [&asked](bool value) { asked.push_back(value); }, false };
    ToggleWithConsequence toggle(props);
    test::showAt(&toggle, QSize(500, 80));
    test::click(&toggle);
    EXPECT_EQ(asked, std::vector<bool> { true });
    EXPECT_FALSE(toggle.isChecked()); // unchanged until the screen passes the new value
    props.value = true;
    toggle.setProps(props);
    EXPECT_TRUE(toggle.isChecked());
    test::click(&toggle);
    EXPECT_EQ(asked, (std::vector<bool> { true, false }));

    // One toggle for assistive technology, named by label and consequence.
    EXPECT_EQ(toggle.accessibleName(), QStringLiteral("Auto boost. Boosts when a game starts."));
    EXPECT_TRUE(toggle.isCheckable());

    // Disabled and on: the 40 % cyan track, the dark thumb at the right, the label in the icon grey.
    props.onChanged = {};
    toggle.setProps(props);
    test::click(&toggle);
    EXPECT_EQ(asked.size(), 2u);
    const SwitchTrack::Look look = SwitchTrack::lookOf(toggle.track()->props());
    EXPECT_EQ(look.track, withOpacity(QColor(0x22D3EE), 0.4));
    EXPECT_EQ(look.thumb, QColor(0x06181C));
    EXPECT_EQ(look.thumbPosition, 1.0);
    EXPECT_EQ(toggle.labelView()->textStyle().color, QColor(0x5A5A66));
    // Sizes by density.
    EXPECT_EQ(SwitchTrack::lookOf({ false, true, true }).size, QSizeF(32, 18));
    EXPECT_EQ(SwitchTrack::lookOf({ false, true, false }).size, QSizeF(34, 19));
    EXPECT_EQ(SwitchTrack::lookOf({ false, true, false }).track, QColor(0x23232A));
    EXPECT_EQ(SwitchTrack::lookOf({ false, true, false }).thumbPosition, 0.0);
    // The change animates and ends at the new look.
    props.value = false;
    props.onChanged = [](bool) {};
    toggle.setProps(props);
    EXPECT_TRUE(test::spinUntil([&] { return toggle.track()->currentLook().thumbPosition == 0.0; }));
}

} // namespace
} // namespace lagwarden
