#include "ui/desktop/investigate/ecn_check_panel.h"

#include <QUrl>

#include <gtest/gtest.h>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localization_scope.h"
#include "panel_window.h"
#include "support/screen_layers.h"
#include "support/screen_test_kit.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/text/status_line.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/desktop/investigate/path_tool_parts.h"
#include "ui/runtime/message_bar.h"

namespace lagwarden {
namespace {

const AppLocalizations strings = appStrings(nullptr);
constexpr int ect1Tos = 0x01;
constexpr int ect0Tos = 0x02;
constexpr int ceTos = 0x03;
constexpr int notEctTos = 0x00;

EcnHopObservation seen(int ttl, std::optional<QString> address, QList<int> tos)
{
    return { ttl, std::move(address), std::move(tos) };
}

EcnPathResult walk(EcnPathVerdict verdict, EcnCodepoint sent, std::optional<int> intact,
    std::optional<int> changed = std::nullopt, QList<EcnHopObservation> hops = {})
{
    EcnPathResult result;
    result.verdict = verdict;
    result.sent = sent;
    result.target = QStringLiteral("1.1.1.1");
    result.lastIntactTtl = intact;
    result.firstChangedTtl = changed;
    result.hops = std::move(hops);
    return result;
}

// The low-latency mark cleared after hop 2, the classic one kept to hop 3; hop 4 answered only the classic walk.
EcnPathResult clearedAfterTwo()
{
    return walk(EcnPathVerdict::cleared, EcnCodepoint::ect1, 2, 3,
        { seen(1, "192.168.1.1", { ect1Tos, ect1Tos }), seen(2, "100.64.0.1", { ect1Tos, ceTos, ceTos }),
            seen(3, "203.0.113.9", { notEctTos, notEctTos }) });
}

EcnPathResult classicToFour()
{
    return walk(EcnPathVerdict::preserved, EcnCodepoint::ect0, 4, std::nullopt,
        { seen(1, "192.168.1.1", { ect0Tos }), seen(2, "100.64.0.1", { ect0Tos }), seen(3, std::nullopt, { ect0Tos }),
            seen(4, "198.51.100.4", { ceTos }) });
}

TEST(EcnCheckTexts, VerdictsGiveHeadlineExplanationAndColour)
{
    struct Case {
        const char *name;
        EcnPathResult result;
        QString headline;
        QString explanation;
        QColor color;
    };
    const Case cases[] = {
        { "preserved without a last hop names hop 0", walk(EcnPathVerdict::preserved, EcnCodepoint::ect1, std::nullopt),
            strings.deskEcnPreserved(0), strings.deskEcnPreservedBody(), LagwardenColors::good },
        { "preserved through hop 5", walk(EcnPathVerdict::preserved, EcnCodepoint::ect1, 5),
            strings.deskEcnPreserved(5), strings.deskEcnPreservedBody(), LagwardenColors::good },
        { "cleared before the first router", walk(EcnPathVerdict::cleared, EcnCodepoint::ect1, std::nullopt),
            strings.deskEcnLostLocal(), strings.deskEcnLostLocalBody(), LagwardenColors::attention },
        { "cleared after hop 3 without a changed hop names hop 4",
            walk(EcnPathVerdict::cleared, EcnCodepoint::ect1, 3, std::nullopt, { seen(3, "10.0.0.1", { ect1Tos }) }),
            strings.deskEcnLost(3), strings.deskEcnLostBody(3, "10.0.0.1", 4), LagwardenColors::attention },
        { "no observation at the intact hop reads a dash", walk(EcnPathVerdict::cleared, EcnCodepoint::ect1, 3),
            strings.deskEcnLost(3), strings.deskEcnLostBody(3, "—", 4), LagwardenColors::attention },
        { "an observation without an address reads a dash too",
            walk(EcnPathVerdict::rewritten, EcnCodepoint::ect1, 3, 6, { seen(3, std::nullopt, { ect1Tos }) }),
            strings.deskEcnLost(3), strings.deskEcnLostBody(3, "—", 6), LagwardenColors::attention },
        { "inconclusive", walk(EcnPathVerdict::inconclusive, EcnCodepoint::ect1, std::nullopt),
            strings.deskEcnInconclusive(), strings.deskEcnInconclusiveBody(), LagwardenColors::inkLabel },
        { "unsupported reads as inconclusive", walk(EcnPathVerdict::unsupported, EcnCodepoint::ect1, std::nullopt),
            strings.deskEcnInconclusive(), strings.deskEcnInconclusiveBody(), LagwardenColors::inkLabel },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EcnCheckPanel::_headline(strings, c.result), c.headline);
        EXPECT_EQ(EcnCheckPanel::_explanation(strings, c.result), c.explanation);
        EXPECT_EQ(EcnCheckPanel::_color(c.result), c.color);
    }
}

TEST(EcnCheckTexts, TheClassicLineComparesTheTwoWalks)
{
    using V = EcnPathVerdict;
    const auto l4s = [](V verdict, std::optional<int> intact) { return walk(verdict, EcnCodepoint::ect1, intact); };
    const auto classic = [](V verdict, std::optional<int> intact) { return walk(verdict, EcnCodepoint::ect0, intact); };
    struct Case {
        const char *name;
        EcnPathResult result;
        std::optional<EcnPathResult> classic;
        std::optional<QString> line;
    };
    const Case cases[] = {
        { "both kept", l4s(V::preserved, 5), classic(V::preserved, 4), strings.deskEcnClassicSame() },
        { "both lost at the same hop", l4s(V::cleared, 2), classic(V::rewritten, 2), strings.deskEcnClassicSame() },
        { "both lost before the first router", l4s(V::cleared, std::nullopt), classic(V::cleared, std::nullopt),
            strings.deskEcnClassicSame() },
        { "both lost at different hops", l4s(V::cleared, 2), classic(V::cleared, 4), strings.deskEcnClassicLost(4) },
        { "both lost, the classic at once", l4s(V::cleared, 2), classic(V::cleared, std::nullopt),
            strings.deskEcnClassicLostLocal() },
        { "only the classic kept", l4s(V::cleared, 2), classic(V::preserved, 4), strings.deskEcnClassicPreserved() },
        { "only the classic lost", l4s(V::preserved, 4), classic(V::cleared, 1), strings.deskEcnClassicLost(1) },
        { "an inconclusive classic says nothing", l4s(V::preserved, 4), classic(V::inconclusive, std::nullopt),
            std::nullopt },
        { "an inconclusive main walk says nothing", l4s(V::inconclusive, std::nullopt), classic(V::preserved, 4),
            std::nullopt },
        { "no classic walk", l4s(V::preserved, 4), std::nullopt, std::nullopt },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EcnCheckPanel::_classicLine(strings, c.result, c.classic), c.line);
    }
}

TEST(EcnCheckTexts, MarkColours)
{
    EXPECT_EQ(EcnCheckPanel::_markColor(EcnCodepoint::ect1, EcnCodepoint::ect1), LagwardenColors::good);
    EXPECT_EQ(EcnCheckPanel::_markColor(EcnCodepoint::ce, EcnCodepoint::ect1), LagwardenColors::good);
    EXPECT_EQ(EcnCheckPanel::_markColor(EcnCodepoint::ce, EcnCodepoint::ect0), LagwardenColors::good);
    EXPECT_EQ(EcnCheckPanel::_markColor(EcnCodepoint::ect0, EcnCodepoint::ect1), LagwardenColors::attention);
    EXPECT_EQ(EcnCheckPanel::_markColor(EcnCodepoint::notEct, EcnCodepoint::ect0), LagwardenColors::attention);
}

class EcnCheckPanelView : public ::testing::Test {
protected:
    void show(EcnCheckPanelProps props, QSize size = QSize(760, 820))
    {
        props.openUrl = [this](const QUrl &url) {
            opened.append(url);
            return true;
        };
        panel = new EcnCheckPanel;
        panel->setProps(props);
        window = test::panelWindow(panel, size);
    }
    ActionButton *run() const { return test::actionButton(panel, "ecn-check-run"); }
    TextView *cell(int row, int column) const
    {
        return test::findByKey<TextView>(panel, QStringLiteral("ecn-check-marks-%1-%2").arg(row).arg(column));
    }
    QStringList rowTexts(int row, int columns) const
    {
        QStringList texts;
        for (int c = 0; c < columns; ++c)
            texts.append(cell(row, c) ? cell(row, c)->text() : QStringLiteral("<none>"));
        return texts;
    }

    EcnCheckPanel *panel = nullptr;
    std::unique_ptr<QWidget> window;
    QList<QUrl> opened;
};

TEST_F(EcnCheckPanelView, BeforeTheFirstRun)
{
    int runs = 0;
    EcnCheckPanelProps props;
    props.pathSupported = true;
    props.onRun = [&] { ++runs; };
    show(props, QSize(760, 420));
    EXPECT_EQ(test::shownText(panel, "ecn-check-intro"), strings.deskEcnIntro());
    EXPECT_FALSE(test::isShown(panel, "ecn-check-server"));
    EXPECT_FALSE(test::isShown(panel, "ecn-check-headline"));
    EXPECT_FALSE(test::isShown(panel, "path-no-ipv4"));
    EXPECT_EQ(test::shownText(panel, "ecn-check-caveat"), strings.deskEcnCaveat());
    ASSERT_NE(run(), nullptr);
    EXPECT_EQ(run()->labelView()->text(), strings.deskEcnRun());
    test::click(run());
    EXPECT_EQ(runs, 1);
    test::grabPng(window.get(), "ecn-check-panel-initial");
}

TEST_F(EcnCheckPanelView, BothWalksSideBySide)
{
    EcnCheckPanelProps props;
    props.pathSupported = true;
    props.checking = true;
    props.result = clearedAfterTwo();
    props.result->congestionMarkedTtl = 2;
    props.classicResult = classicToFour();
    props.onRun = [] { ADD_FAILURE() << "ran while checking"; };
    props.serverConfigured = true;
    props.serverResult = EcnServerResult { EcnServerVerdict::stripped, false, QStringLiteral("ipv4"), {} };
    show(props);
    EXPECT_EQ(run()->labelView()->text(), strings.deskEcnRunning());
    EXPECT_FALSE(run()->isEnabled());
    EXPECT_EQ(test::shownText(panel, "ecn-check-server-text"), strings.deskEcnServerStripped());
    EXPECT_EQ(test::findByKey<StatusDot>(panel, "ecn-check-server-dot")->props().color, LagwardenColors::attention);
    EXPECT_EQ(test::shownText(panel, "ecn-check-headline-text"), strings.deskEcnLost(2));
    EXPECT_EQ(test::shownText(panel, "ecn-check-meta"), "1.1.1.1 · ECT(1)");
    // Walked as typed: no note of another address.
    EXPECT_EQ(test::shownText(panel, "ecn-check-probed"), QString());
    EXPECT_EQ(test::shownText(panel, "ecn-check-explanation"), strings.deskEcnLostBody(2, "100.64.0.1", 3));
    EXPECT_EQ(test::shownText(panel, "ecn-check-congestion"), strings.deskEcnCongestionMarked(2));
    EXPECT_EQ(test::shownText(panel, "ecn-check-classic"), strings.deskEcnClassicPreserved());

    EXPECT_EQ(rowTexts(0, 4),
        (QStringList { strings.deskPathHop(), strings.deskPathAddress(), strings.deskEcnSentColumn("ECT(1)"),
            strings.deskEcnSentColumn("ECT(0)") }));
    EXPECT_EQ(rowTexts(1, 4), (QStringList { "1", "192.168.1.1", "ECT(1)", "ECT(0)" }));
    EXPECT_EQ(rowTexts(2, 4), (QStringList { "2", "100.64.0.1", "CE", "ECT(0)" }));
    EXPECT_EQ(rowTexts(3, 4), (QStringList { "3", "203.0.113.9", "Not-ECT", "ECT(0)" }));
    // Only the classic walk saw hop 4: its address, and a dash for the other walk.
    EXPECT_EQ(rowTexts(4, 4), (QStringList { "4", "198.51.100.4", "—", "CE" }));
    EXPECT_EQ(cell(2, 2)->textStyle().color, LagwardenColors::good);
    EXPECT_EQ(cell(3, 2)->textStyle().color, LagwardenColors::attention);
    EXPECT_EQ(cell(4, 2)->textStyle().color, LagwardenColors::inkLabel);
    EXPECT_EQ(cell(4, 3)->textStyle().color, LagwardenColors::good);
    test::grabPng(window.get(), "ecn-check-panel-both-walks");
}

TEST_F(EcnCheckPanelView, SaysWhichAddressWasWalkedInPlaceOfTheTypedOne)
{
    EcnCheckPanelProps props;
    props.pathSupported = true;
    props.result = clearedAfterTwo();
    props.result->substitution = TargetSubstitution { "192.168.1.10", TargetSubstitutionReason::homeAddress };
    show(props);
    EXPECT_EQ(test::shownText(panel, "ecn-check-probed"), strings.deskPathProbedHome("192.168.1.10", "1.1.1.1"));
    // This computer itself is not a device of the home network.
    props.result->substitution = TargetSubstitution { "127.0.0.1", TargetSubstitutionReason::thisMachine };
    panel->setProps(props);
    EXPECT_EQ(test::shownText(panel, "ecn-check-probed"), strings.deskPathProbedThisMachine("127.0.0.1", "1.1.1.1"));
    EXPECT_FALSE(test::shownText(panel, "ecn-check-probed").contains(QStringLiteral("home network")));
    // Also when the walk placed no mark, as long as it probed an address.
    props.result = walk(EcnPathVerdict::inconclusive, EcnCodepoint::ect1, std::nullopt);
    props.result->substitution = TargetSubstitution { "", TargetSubstitutionReason::noTarget };
    panel->setProps(props);
    EXPECT_EQ(test::shownText(panel, "ecn-check-probed"), strings.deskPathProbedNoTarget("1.1.1.1"));
}

TEST_F(EcnCheckPanelView, AnInconclusiveClassicLeavesOneMarkColumn)
{
    EcnCheckPanelProps props;
    props.pathSupported = true;
    props.result = walk(EcnPathVerdict::preserved, EcnCodepoint::ect1, 2, std::nullopt,
        { seen(1, "192.168.1.1", { ect1Tos }), seen(2, std::nullopt, {}), seen(3, std::nullopt, {}) });
    props.classicResult = walk(EcnPathVerdict::inconclusive, EcnCodepoint::ect0, std::nullopt, std::nullopt,
        { seen(5, "198.51.100.5", { ect0Tos }) });
    props.onRun = [] {};
    props.needsIpv4 = true;
    show(props);
    EXPECT_FALSE(test::isShown(panel, "ecn-check-classic"));
    EXPECT_EQ(
        rowTexts(0, 3), (QStringList { strings.deskPathHop(), strings.deskPathAddress(), strings.deskEcnReceived() }));
    EXPECT_EQ(cell(0, 3), nullptr);
    // The inconclusive classic's hop 5 is not a row; a hop that quoted nothing reads a dash.
    EXPECT_EQ(cell(4, 0), nullptr);
    EXPECT_EQ(rowTexts(2, 3), (QStringList { "2", strings.deskPathUnknownHop(), "—" }));
    EXPECT_EQ(cell(2, 1)->textStyle().color, LagwardenColors::inkLabel);
    EXPECT_EQ(test::shownText(panel, "path-no-ipv4"), strings.deskPathNoIpv4());
    test::grabPng(window.get(), "ecn-check-panel-one-walk");
}

TEST_F(EcnCheckPanelView, AServerResultAloneShowsItsLine)
{
    EcnCheckPanelProps props;
    props.serverConfigured = true;
    props.serverResult = EcnServerResult { EcnServerVerdict::working, false, QStringLiteral("ipv4"), {} };
    props.onRun = [] {};
    show(props, QSize(760, 420));
    EXPECT_EQ(test::shownText(panel, "ecn-check-intro"), strings.deskEcnIntroServerOnly());
    EXPECT_TRUE(run()->isEnabled());
    EXPECT_EQ(test::shownText(panel, "ecn-check-server-text"), strings.deskEcnServerWorking());
    EXPECT_EQ(test::findByKey<StatusDot>(panel, "ecn-check-server-dot")->props().color, LagwardenColors::good);
    EXPECT_FALSE(test::isShown(panel, "ecn-check-headline"));
    test::grabPng(window.get(), "ecn-check-panel-server-only");
}

TEST_F(EcnCheckPanelView, AWalkThatCouldNotSendKeepsTheRunWhileItCanWork)
{
    struct Case {
        const char *name;
        bool pathSupported;
        bool serverConfigured;
        QString intro;
        bool offered;
    };
    const Case cases[] = {
        { "a probe that reads marks may send the next time", true, false, strings.deskEcnIntro(), true },
        { "a check server is asked meanwhile", true, true, strings.deskEcnIntroServerOnly(), true },
        { "a probe that cannot read marks, with a server", false, true, strings.deskEcnIntroServerOnly(), true },
        { "a probe that cannot read marks and no server", false, false, strings.deskEcnUnsupported(), false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EcnCheckPanelProps props;
        props.pathSupported = c.pathSupported;
        props.serverConfigured = c.serverConfigured;
        props.result = walk(EcnPathVerdict::unsupported, EcnCodepoint::ect1, std::nullopt);
        props.onRun = [] {};
        show(props, QSize(760, 420));
        EXPECT_EQ(test::shownText(panel, "ecn-check-intro"), c.intro);
        EXPECT_EQ(test::isShown(panel, "ecn-check-run"), c.offered);
        EXPECT_FALSE(test::isShown(panel, "ecn-check-headline"));
    }
    test::grabPng(window.get(), "ecn-check-panel-unsupported");
}

TEST_F(EcnCheckPanelView, TheGuideOpensOnlyOnTheWebSite)
{
    const std::pair<const char *, const char *> cases[] = {
        { "https://lagwarden.example/", "https://lagwarden.example/learn/ecn-bleaching" },
        { "http://lagwarden.example", "http://lagwarden.example/learn/ecn-bleaching" },
        { "file:///etc", "" },
        { "https://", "" },
        { "", "" },
    };
    for (const auto &[site, page] : cases) {
        SCOPED_TRACE(site);
        EcnCheckPanelProps props;
        props.pathSupported = true;
        props.siteUrl = QString::fromLatin1(site);
        show(props, QSize(760, 420));
        auto *link = test::findByKey<PathToolLink>(panel, "ecn-guide-link");
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->text(), strings.deskEcnGuideLink());
        opened.clear();
        // The line right of the text is no link.
        test::clickAt(link, QPoint(link->width() - 2, link->height() / 2));
        EXPECT_TRUE(opened.isEmpty());
        test::clickAt(link, QPoint(6, link->height() / 2));
        test::settle();
        EXPECT_EQ(opened, *page ? QList<QUrl> { QUrl(QString::fromLatin1(page)) } : QList<QUrl>());
        // Without a page to open, the press says why.
        MessageBar *bar = MessageBar::of(window.get());
        EXPECT_EQ(bar->isShowing(), !*page);
        if (!*page) {
            EXPECT_EQ(bar->text(), strings.deskGuideNotSetUp());
        }
    }
}

// Where the guide cannot open, the press says why in the window's language, at both sizes: a build without
// a site address, and a page no browser took.
class EcnGuideInGerman : public EcnCheckPanelView, public ::testing::WithParamInterface<QSize> { };

TEST_P(EcnGuideInGerman, APressThatOpensNothingSaysWhy)
{
    const AppLocalizations german = appStringsFor(AppLocale::fromName("de"), {});
    EcnCheckPanelProps props;
    props.pathSupported = true;
    props.result = clearedAfterTwo();
    show(props, GetParam());
    (new LocalizationScope(window.get()))->setLocale(AppLocale::fromName("de"));
    test::settle();
    auto *link = test::findByKey<PathToolLink>(panel, "ecn-guide-link");
    ASSERT_NE(link, nullptr);
    test::clickAt(link, QPoint(6, link->height() / 2));
    EXPECT_EQ(test::messageShown(window.get()), german.deskGuideNotSetUp());
    EXPECT_TRUE(opened.isEmpty());
    test::grabPng(
        window.get(), QStringLiteral("ecn_guide_not_set_up_de_%1x%2").arg(GetParam().width()).arg(GetParam().height()));
    MessageBar::of(window.get())->dismiss();

    props.siteUrl = QStringLiteral("https://lagwarden.example");
    props.openUrl = [](const QUrl &) { return false; };
    panel->setProps(props);
    test::settle();
    test::clickAt(link, QPoint(6, link->height() / 2));
    EXPECT_EQ(test::messageShown(window.get()),
        german.deskPageNotOpened(QStringLiteral("https://lagwarden.example/learn/ecn-bleaching")));
}

INSTANTIATE_TEST_SUITE_P(BothSizes, EcnGuideInGerman, ::testing::Values(QSize(760, 640), QSize(1440, 900)));

TEST_F(EcnCheckPanelView, CompactPutsTitleAndSubtitleInTheBody)
{
    EcnCheckPanelProps props;
    props.pathSupported = true;
    props.compact = true;
    props.result = classicToFour();
    props.result->sent = EcnCodepoint::ect1;
    props.onRun = [] {};
    show(props, QSize(520, 700));
    EXPECT_EQ(test::shownText(panel, "ecn-check-title"), strings.deskEcnTitle());
    EXPECT_EQ(test::shownText(panel, "ecn-check-subtitle"), strings.deskEcnSubtitle());
    test::grabPng(window.get(), "ecn-check-panel-compact");
}

} // namespace
} // namespace lagwarden
