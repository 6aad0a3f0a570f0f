#include "ui/desktop/investigate/queue_locator_panel.h"

#include <gtest/gtest.h>

#include "l10n/app_locale.h"
#include "l10n/app_strings.h"
#include "l10n/localization_scope.h"
#include "panel_window.h"
#include "support/screen_test_kit.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/text/status_line.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"

namespace lagwarden {
namespace {

using Direction = QueueLoadDirection;
const AppLocalizations strings = appStrings(nullptr);

// A hop idle at `idle` ms and at idle + `down` and idle + `up` under the loads, three samples each.
QueueHop hop(int ttl, const QString &address, double idle, double down, double up)
{
    QueueHop hop;
    hop.ttl = ttl;
    hop.address = address;
    hop.idleRttsMs = { idle, idle, idle };
    hop.downloadRttsMs = { idle + down, idle + down, idle + down };
    hop.uploadRttsMs = { idle + up, idle + up, idle + up };
    return hop;
}

QueueFinding finding(Direction direction, QueueLocus locus, std::optional<double> endRise,
    std::optional<int> flat = std::nullopt, std::optional<int> rise = std::nullopt)
{
    return { direction, locus, endRise, flat, rise };
}

QueueLocatorResult resultWith(QList<QueueFinding> findings)
{
    QueueLocatorResult result;
    result.target = QStringLiteral("1.1.1.1");
    result.hops = { hop(1, QStringLiteral("192.168.1.1"), 1.2, 0.4, 0.3),
        hop(2, QStringLiteral("100.64.0.1"), 8.1, 1.0, 0.5), hop(3, QStringLiteral("203.0.113.9"), 10.4, 62.0, 1.0),
        hop(4, QStringLiteral("1.1.1.1"), 11.0, 64.6, 0.9) };
    result.hops.last().isTarget = true;
    result.findings = std::move(findings);
    return result;
}

TEST(QueueLocatorTexts, HeadlinesAndExplanationsNameTheHops)
{
    const QueueLocatorResult result = resultWith({});
    struct Case {
        const char *name;
        QueueFinding finding;
        QString headline;
        QString explanation;
    };
    const Case cases[] = {
        { "nothing queued", finding(Direction::download, QueueLocus::none, 4), strings.deskQueueNoneHead(),
            strings.deskQueueNoneBody() },
        { "this device's link", finding(Direction::download, QueueLocus::local, 30, std::nullopt, 1),
            strings.deskQueueLocalHead(), strings.deskQueueLocalBody() },
        { "home network without its hops names 1 and 2", finding(Direction::upload, QueueLocus::homeNetwork, 30),
            strings.deskQueueHomeHead(1), strings.deskQueueHomeBody(1, 2) },
        { "the access link with its flat router's address",
            finding(Direction::download, QueueLocus::accessLink, 30, 2, 3), strings.deskQueueAccessHead(),
            strings.deskQueueAccessBody(2, "100.64.0.1", 3) },
        { "a flat hop that is not in the list reads a dash",
            finding(Direction::download, QueueLocus::accessLink, 30, 7), strings.deskQueueAccessHead(),
            strings.deskQueueAccessBody(7, "—", 8) },
        { "the provider", finding(Direction::download, QueueLocus::provider, 54, 2, 3),
            strings.deskQueueProviderHead(2), strings.deskQueueProviderBody(2, "100.64.0.1", 3) },
        { "unplaced", finding(Direction::download, QueueLocus::unknown, 40), strings.deskQueueUnknownHead(),
            strings.deskQueueUnknownBody() },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QueueLocatorPanel::_headline(strings, c.finding), c.headline);
        EXPECT_EQ(QueueLocatorPanel::_explanation(strings, c.finding, result), c.explanation);
    }
    // The end of the path never answered: unplaced, and said so, not that latency rose.
    QueueLocatorResult silentEnd = result;
    silentEnd.hops.removeLast();
    EXPECT_EQ(QueueLocatorPanel::_explanation(strings, finding(Direction::download, QueueLocus::unknown, 2), silentEnd),
        strings.deskQueueNoEndBody("1.1.1.1"));
}

TEST(QueueLocatorTexts, SaysWhichAddressWasProbedInPlaceOfTheTypedOneAndWhy)
{
    using Reason = TargetSubstitutionReason;
    struct Case {
        std::optional<TargetSubstitution> substitution;
        QString note; // empty: none shown
    };
    const Case cases[] = {
        { std::nullopt, {} },
        { TargetSubstitution { "", Reason::noTarget }, strings.deskPathProbedNoTarget("1.1.1.1") },
        { TargetSubstitution { "192.168.1.10", Reason::homeAddress },
            strings.deskPathProbedHome("192.168.1.10", "1.1.1.1") },
        { TargetSubstitution { "one.example", Reason::name }, strings.deskPathProbedName("one.example", "1.1.1.1") },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.note.toStdString());
        QueueLocatorResult result = resultWith({ finding(Direction::download, QueueLocus::none, 4) });
        result.substitution = c.substitution;
        auto *panel = new QueueLocatorPanel;
        const auto window = test::panelWindow(panel);
        panel->setProps({ true, false, result, [] {}, false, false });
        EXPECT_EQ(test::shownText(panel, "queue-locator-probed"), c.note);
        // Also when no router answered and there is no result block.
        result.findings.clear();
        result.hops.clear();
        panel->setProps({ true, false, result, [] {}, false, false });
        EXPECT_EQ(test::shownText(panel, "queue-locator-probed"), c.note);
    }
}

TEST(QueueLocatorTexts, MetaLineAndTheOtherDirection)
{
    struct Case {
        const char *name;
        QList<QueueFinding> findings;
        Direction worst;
        QString meta;
        QStringList others;
    };
    const Case cases[] = {
        { "nothing queued shows the target alone, though the rise is known",
            { finding(Direction::download, QueueLocus::none, 4.2), finding(Direction::upload, QueueLocus::none, 2) },
            Direction::download, "1.1.1.1", {} },
        { "a placed upload beats an unplaced download, which adds its line",
            { finding(Direction::download, QueueLocus::unknown, 80),
                finding(Direction::upload, QueueLocus::provider, 22.5, 2, 3) },
            Direction::upload, "1.1.1.1 · " + strings.deskQueueWhileUploading() + " · " + strings.deskQueueAdded(23),
            { strings.deskQueueWhileDownloading() + ": " + strings.deskQueueUnknownHead() } },
        { "the same place twice is said once",
            { finding(Direction::download, QueueLocus::accessLink, 54, 1, 2),
                finding(Direction::upload, QueueLocus::accessLink, 30, 1, 2) },
            Direction::download,
            "1.1.1.1 · " + strings.deskQueueWhileDownloading() + " · " + strings.deskQueueAdded(54), {} },
        { "without a rise the meta line has no added delay",
            { finding(Direction::download, QueueLocus::unknown, std::nullopt) }, Direction::download,
            "1.1.1.1 · " + strings.deskQueueWhileDownloading(), {} },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QueueLocatorResult result = resultWith(c.findings);
        const std::optional<QueueFinding> worst = result.worst();
        ASSERT_TRUE(worst);
        EXPECT_EQ(worst->direction, c.worst);
        EXPECT_EQ(QueueLocatorPanel::_meta(strings, *worst, result), c.meta);
        EXPECT_EQ(QueueLocatorPanel::_otherFindings(strings, *worst, result), c.others);
    }
}

TEST(QueueLocatorTexts, AHopRisesWithHalfTheEndsRiseFromFifteenMilliseconds)
{
    struct Case {
        const char *name;
        std::optional<double> endRise;
        double hopRise;
        bool rises;
    };
    const Case cases[] = {
        { "14.9 ms at the end marks nothing", 14.9, 14.9, false },
        { "15 ms at the end marks a hop with half of it", 15.0, 7.5, true },
        { "20 ms and a rise of 10", 20.0, 10.0, true },
        { "20 ms and a rise of 9.9", 20.0, 9.9, false },
        { "no end rise counts as 0", std::nullopt, 50.0, false },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QueueLocatorResult result = resultWith({ finding(Direction::download, QueueLocus::provider, c.endRise, 2, 3) });
        const QueueHop measured = hop(3, "203.0.113.9", 10.0, c.hopRise, c.hopRise);
        EXPECT_EQ(QueueLocatorPanel::_rises(measured, Direction::download, result), c.rises);
        // No finding for the upload: nothing marks it.
        EXPECT_FALSE(QueueLocatorPanel::_rises(measured, Direction::upload, result));
    }
    // Fewer than 3 samples: a loaded time, but no rise to judge.
    QueueHop sparse = hop(3, "203.0.113.9", 10.0, 60, 60);
    sparse.downloadRttsMs = { 70.0, 70.0 };
    const QueueLocatorResult result = resultWith({ finding(Direction::download, QueueLocus::provider, 60, 2, 3) });
    EXPECT_EQ(sparse.loadedMs(Direction::download), 70.0);
    EXPECT_FALSE(QueueLocatorPanel::_rises(sparse, Direction::download, result));
}

class QueueLocatorPanelView : public ::testing::Test {
protected:
    void show(const QueueLocatorPanelProps &props, QSize size = QSize(760, 760))
    {
        panel = new QueueLocatorPanel;
        panel->setProps(props);
        window = test::panelWindow(panel, size);
    }
    ActionButton *run() const { return test::actionButton(panel, "queue-locator-run"); }
    TextView *cell(int row, int column) const
    {
        return test::findByKey<TextView>(panel, QStringLiteral("queue-locator-hops-%1-%2").arg(row).arg(column));
    }

    QueueLocatorPanel *panel = nullptr;
    std::unique_ptr<QWidget> window;
};

TEST_F(QueueLocatorPanelView, BeforeTheFirstRunOffersIt)
{
    int runs = 0;
    show({ true, false, std::nullopt, [&] { ++runs; }, false, true });
    EXPECT_EQ(test::shownText(panel, "queue-locator-intro"), strings.deskQueueIntro());
    EXPECT_FALSE(test::isShown(panel, "queue-locator-headline"));
    // No run yet, so no reason to blame the missing IPv4 for.
    EXPECT_FALSE(test::isShown(panel, "path-no-ipv4"));
    EXPECT_EQ(test::shownText(panel, "queue-locator-caveat"), strings.deskQueueCaveat());
    ASSERT_NE(run(), nullptr);
    EXPECT_EQ(run()->labelView()->text(), strings.deskQueueRun());
    test::click(run());
    EXPECT_EQ(runs, 1);
    test::grabPng(window.get(), "queue-locator-panel-initial");
}

TEST_F(QueueLocatorPanelView, AQueueInTheProvidersNetworkWithItsTable)
{
    const QueueLocatorResult result = resultWith({ finding(Direction::download, QueueLocus::provider, 53.6, 2, 3),
        finding(Direction::upload, QueueLocus::none, 0.4) });
    show({ true, true, result, [] { ADD_FAILURE() << "ran while running"; }, false, false });
    EXPECT_EQ(run()->labelView()->text(), strings.deskQueueRunning());
    EXPECT_FALSE(run()->isEnabled());
    // The previous result stays while the next one runs.
    EXPECT_EQ(test::shownText(panel, "queue-locator-headline-text"), strings.deskQueueProviderHead(2));
    const auto *dot = test::findByKey<StatusDot>(panel, "queue-locator-headline-dot");
    EXPECT_EQ(dot->props().color, LagwardenColors::attention);
    EXPECT_EQ(test::shownText(panel, "queue-locator-meta"),
        "1.1.1.1 · " + strings.deskQueueWhileDownloading() + " · " + strings.deskQueueAdded(54));
    EXPECT_EQ(test::shownText(panel, "queue-locator-explanation"), strings.deskQueueProviderBody(2, "100.64.0.1", 3));

    const QStringList header { strings.deskPathHop(), strings.deskPathAddress(), strings.speedMetricIdle(),
        strings.deskDownload(), strings.careUploadLabel() };
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(cell(0, c)->text(), header.at(c));
    const QStringList third { "3", "203.0.113.9", "10 ms", "72 ms", "11 ms" };
    for (int c = 0; c < 5; ++c)
        EXPECT_EQ(cell(3, c)->text(), third.at(c));
    // Hops 3 and 4 rose by most of the end's rise under download; nothing queued under upload.
    EXPECT_EQ(cell(2, 3)->textStyle().color, LagwardenColors::inkSoft);
    EXPECT_EQ(cell(3, 3)->textStyle().color, LagwardenColors::attention);
    EXPECT_EQ(cell(4, 3)->textStyle().color, LagwardenColors::attention);
    EXPECT_EQ(cell(4, 4)->textStyle().color, LagwardenColors::inkSoft);
    test::grabPng(window.get(), "queue-locator-panel-provider");
}

TEST_F(QueueLocatorPanelView, AnUnansweredHopAndAMissingTime)
{
    QueueLocatorResult result = resultWith({ finding(Direction::download, QueueLocus::none, 3) });
    result.hops[1].address.clear();
    result.hops[1].idleRttsMs.clear();
    result.hops[1].uploadRttsMs.clear();
    show({ true, false, result, [] {}, true, false }, QSize(560, 760));
    EXPECT_EQ(cell(2, 1)->text(), strings.deskPathUnknownHop());
    EXPECT_EQ(cell(2, 1)->textStyle().color, LagwardenColors::inkLabel);
    EXPECT_EQ(cell(2, 2)->text(), "—");
    EXPECT_EQ(cell(2, 4)->text(), "—");
    EXPECT_EQ(cell(2, 4)->textStyle().color, LagwardenColors::inkLabel);
    EXPECT_EQ(test::findByKey<StatusDot>(panel, "queue-locator-headline-dot")->props().color, LagwardenColors::good);
    EXPECT_EQ(test::shownText(panel, "queue-locator-meta"), "1.1.1.1");
    EXPECT_EQ(test::shownText(panel, "queue-locator-title"), strings.deskQueueTitle());
    EXPECT_EQ(test::shownText(panel, "queue-locator-subtitle"), strings.deskQueueSubtitle());
    test::grabPng(window.get(), "queue-locator-panel-compact");

    // The same rows in the normal layout give the address its wider share again.
    const int compactWidth = cell(1, 1)->width();
    panel->setProps({ true, false, result, [] {}, false, false });
    test::settle();
    EXPECT_GT(cell(1, 1)->width(), compactWidth);
}

// The end of the path never answered: the meta line names no rise under load (the last router's figure
// is no rise of the path) above the sentence that says the end never answered. In German, at both sizes.
TEST_F(QueueLocatorPanelView, ASilentEndHasNoRiseUnderLoad)
{
    const AppLocalizations german = appStringsFor(AppLocale::fromName(QStringLiteral("de")), {});
    QueueLocatorResult result = resultWith({ finding(Direction::download, QueueLocus::unknown, 0.2) });
    result.hops.removeLast();
    for (const QSize size : { QSize(760, 640), QSize(1440, 900) }) {
        SCOPED_TRACE(size.width());
        panel = new QueueLocatorPanel;
        window = test::panelWindow(panel, size);
        (new LocalizationScope(window.get()))->setLocale(AppLocale::fromName(QStringLiteral("de")));
        panel->setProps({ true, false, result, [] {}, false, false });
        test::settle();
        EXPECT_EQ(test::shownText(panel, "queue-locator-explanation"), german.deskQueueNoEndBody("1.1.1.1"));
        EXPECT_EQ(test::shownText(panel, "queue-locator-meta"), "1.1.1.1 · " + german.deskQueueWhileDownloading());
        EXPECT_FALSE(test::shownText(panel, "queue-locator-meta").contains(german.deskQueueAdded(0)));
    }
}

TEST_F(QueueLocatorPanelView, NothingAnsweredWithoutIpv4)
{
    QueueLocatorResult result;
    result.target = QStringLiteral("1.1.1.1");
    show({ true, false, result, [] {}, false, true });
    EXPECT_FALSE(test::isShown(panel, "queue-locator-headline"));
    EXPECT_FALSE(test::isShown(panel, "queue-locator-hops"));
    EXPECT_EQ(test::shownText(panel, "path-no-ipv4"), strings.deskPathNoIpv4());
    EXPECT_EQ(test::findByKey<TextView>(panel, "path-no-ipv4")->textStyle().color, LagwardenColors::caution);
    test::grabPng(window.get(), "queue-locator-panel-no-ipv4");

    // A placed finding is no sign of a missing address.
    show({ true, false, resultWith({ finding(Direction::download, QueueLocus::local, 30) }), [] {}, false, true });
    EXPECT_FALSE(test::isShown(panel, "path-no-ipv4"));
}

TEST_F(QueueLocatorPanelView, WithoutTheAppsOwnProbeThereIsNoRun)
{
    show({ false, false, std::nullopt, [] {}, false, false });
    EXPECT_EQ(test::shownText(panel, "queue-locator-intro"), strings.deskQueueUnsupported());
    EXPECT_FALSE(test::isShown(panel, "queue-locator-run"));
    QueueLocatorResult unsupported;
    unsupported.supported = false;
    show({ true, false, unsupported, [] {}, false, false });
    EXPECT_EQ(test::shownText(panel, "queue-locator-intro"), strings.deskQueueUnsupported());
    EXPECT_FALSE(test::isShown(panel, "queue-locator-run"));
    test::grabPng(window.get(), "queue-locator-panel-unsupported");
}

} // namespace
} // namespace lagwarden
