#include "ui/desktop/investigate/network_quality_panel.h"

#include <gtest/gtest.h>

#include "l10n/app_strings.h"
#include "panel_window.h"
#include "support/screen_test_kit.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {
namespace {

const AppLocalizations strings = appStrings(nullptr);

NetworkQualityResult measured(std::optional<double> rpm, std::optional<double> idle = 18.4,
    std::optional<double> down = 94.0, std::optional<double> up = 21.25)
{
    NetworkQualityResult result;
    result.failure = NetworkQualityFailure::none;
    result.responsivenessRpm = rpm;
    result.baseRttMs = idle;
    result.downloadMbps = down;
    result.uploadMbps = up;
    return result;
}

TEST(NetworkQualityTexts, ResponsivenessAndItsDetailLine)
{
    struct Case {
        const char *name;
        NetworkQualityResult result;
        std::optional<QString> rpm;
        QString detail;
    };
    const Case cases[] = {
        { "600 RPM is 100 ms a round trip", measured(600), strings.deskNqResponsiveness(600),
            strings.deskNqDetail(100, "18 ms", "94.0", "21.3") },
        { "700 RPM is 86 ms", measured(700), strings.deskNqResponsiveness(700),
            strings.deskNqDetail(86, "18 ms", "94.0", "21.3") },
        { "halves round away from zero", measured(612.5, 17.5), strings.deskNqResponsiveness(613),
            strings.deskNqDetail(98, "18 ms", "94.0", "21.3") },
        { "no responsiveness: no line, and 0 ms", measured(std::nullopt), std::nullopt,
            strings.deskNqDetail(0, "18 ms", "94.0", "21.3") },
        { "missing figures are dashes", measured(600, std::nullopt, 94.0, std::nullopt),
            strings.deskNqResponsiveness(600), strings.deskNqDetail(100, "—", "94.0", "—") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NetworkQualityPanel::_responsiveness(strings, c.result), c.rpm);
        EXPECT_EQ(NetworkQualityPanel::_detail(strings, c.result), c.detail);
    }
}

class NetworkQualityPanelView : public ::testing::Test {
protected:
    void show(const NetworkQualityPanelProps &props)
    {
        panel = new NetworkQualityPanel;
        panel->setProps(props);
        window = test::panelWindow(panel, QSize(760, 420));
    }
    ActionButton *run() const { return test::actionButton(panel, "network-quality-run"); }

    NetworkQualityPanel *panel = nullptr;
    std::unique_ptr<QWidget> window;
};

TEST_F(NetworkQualityPanelView, BeforeTheFirstRunOffersIt)
{
    int runs = 0;
    show({ false, std::nullopt, [&] { ++runs; }, false, std::nullopt });
    EXPECT_EQ(test::shownText(panel, "network-quality-intro"), strings.deskNqIntro());
    EXPECT_FALSE(test::isShown(panel, "network-quality-rpm"));
    EXPECT_FALSE(test::isShown(panel, "network-quality-failed"));
    ASSERT_NE(run(), nullptr);
    EXPECT_EQ(run()->labelView()->text(), strings.deskNqRun());
    test::click(run());
    EXPECT_EQ(runs, 1);
    test::grabPng(window.get(), "network-quality-panel-initial");
}

TEST_F(NetworkQualityPanelView, AMeasuredRunShowsItsFigures)
{
    show({ false, measured(600), [] {}, false, std::nullopt });
    EXPECT_EQ(test::shownText(panel, "network-quality-rpm"), strings.deskNqResponsiveness(600));
    EXPECT_EQ(test::shownText(panel, "network-quality-detail"), strings.deskNqDetail(100, "18 ms", "94.0", "21.3"));
    EXPECT_FALSE(test::isShown(panel, "network-quality-failed"));
    EXPECT_TRUE(run()->isEnabled());
    test::grabPng(window.get(), "network-quality-panel-measured");
}

TEST_F(NetworkQualityPanelView, ARunningTestHidesThePreviousFigures)
{
    show({ true, measured(600), [] { ADD_FAILURE() << "ran while running"; }, false, std::nullopt });
    EXPECT_EQ(run()->labelView()->text(), strings.deskNqRunning());
    EXPECT_FALSE(run()->isEnabled());
    EXPECT_FALSE(test::isShown(panel, "network-quality-rpm"));
    EXPECT_FALSE(test::isShown(panel, "network-quality-detail"));
    test::grabPng(window.get(), "network-quality-panel-running");
}

TEST_F(NetworkQualityPanelView, EveryFailureShowsTheOneSentence)
{
    for (const NetworkQualityFailure failure : { NetworkQualityFailure::failed, NetworkQualityFailure::timedOut }) {
        SCOPED_TRACE(std::string(asciiNameOf(failure)));
        show({ false, NetworkQualityResult::failedWith({}, failure), [] {}, false, std::nullopt });
        EXPECT_EQ(test::shownText(panel, "network-quality-failed"), strings.deskNqFailed());
        const auto *failed = test::findByKey<TextView>(panel, "network-quality-failed");
        EXPECT_EQ(failed->textStyle().color, LagwardenColors::caution);
        EXPECT_FALSE(test::isShown(panel, "network-quality-rpm"));
        EXPECT_FALSE(test::isShown(panel, "network-quality-detail"));
        // A tool that ran and failed may do better the next time.
        EXPECT_TRUE(run()->isEnabled());
    }
}

TEST_F(NetworkQualityPanelView, AMissingToolIsNotOfferedAgain)
{
    show({ false, NetworkQualityResult::failedWith({}, NetworkQualityFailure::unsupported),
        [] { ADD_FAILURE() << "offered a run that cannot start"; }, false, std::nullopt });
    EXPECT_EQ(test::shownText(panel, "network-quality-failed"), strings.deskNqFailed());
    ASSERT_NE(run(), nullptr);
    EXPECT_FALSE(run()->isEnabled());
    test::click(run());
    test::grabPng(window.get(), "network-quality-panel-unsupported");
}

// Where the system has no such tool the panel says so from the start and offers no run at all.
TEST_F(NetworkQualityPanelView, ASystemWithoutTheToolIsNamedInPlaceOfTheRun)
{
    show({ false, std::nullopt, {}, false, std::nullopt, QStringLiteral("Linux") });
    EXPECT_EQ(test::shownText(panel, "network-quality-unavailable"),
        QStringLiteral("Not available on Linux: this uses a tool that only macOS has."));
    EXPECT_FALSE(test::isShown(panel, "network-quality-run"));
    EXPECT_FALSE(test::isShown(panel, "network-quality-failed"));
    EXPECT_EQ(test::shownText(panel, "network-quality-intro"), strings.deskNqIntro());
    test::grabPng(window.get(), "network-quality-panel-elsewhere");
}

TEST_F(NetworkQualityPanelView, CompactPutsTheTitleInTheBody)
{
    show({ false, measured(700), [] {}, true, std::nullopt });
    EXPECT_EQ(test::shownText(panel, "network-quality-title"), strings.deskNqTitle());
    test::grabPng(window.get(), "network-quality-panel-compact");
}

} // namespace
} // namespace lagwarden
