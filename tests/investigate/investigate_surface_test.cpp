#include "ui/desktop/surfaces/investigate_surface.h"

#include <algorithm>

#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "path_run_builder.h"
#include "support/screen_test_kit.h"
#include "surface_fixture.h"
#include "ui/design_system/redesign/action_button.h"
#include "ui/design_system/redesign/surface_body.h"
#include "ui/design_system/redesign/tool_card.h"
#include "ui/design_system/redesign/tool_status_line.h"
#include "ui/design_system/text_view.h"
#include "ui/desktop/dashboard_page.h"

namespace lagwarden {
namespace {

using test::PathRunBuilder;

TEST(InvestigateStatusSentence, WordsTheCurrentRun)
{
    const AppLocalizations strings = appStrings(nullptr);
    const Instant now = test::pathRunStart().addSeconds(60);
    const QString target = QStringLiteral("192.0.2.9");
    struct Case {
        const char *name;
        std::optional<PathRun> run;
        const char *sentence;
    };
    const Case cases[] = {
        { "no run", std::nullopt,
            "Trace the path to see every hop between you and a target, and where the latency actually rises." },
        { "the route trace failed", PathRunBuilder().hop(0, target, { 20 }).build(),
            "The route could not be traced; only the target is being probed." },
        { "no hops yet", PathRunBuilder().build(),
            "Still gathering samples along the path. Keep it running a little longer for a verdict." },
        { "no probe sent yet", PathRunBuilder().hop(1, QStringLiteral("192.0.2.1"), {}).build(),
            "Still gathering samples along the path. Keep it running a little longer for a verdict." },
        { "no rise",
            PathRunBuilder().steadyHop(1, QStringLiteral("192.0.2.1"), 4, 3).steadyHop(2, target, 9, 3).build(),
            "No hop stands out." },
        { "a rise that stops",
            PathRunBuilder()
                .steadyHop(1, QStringLiteral("192.0.2.1"), 4, 3)
                .steadyHop(2, QStringLiteral("192.0.2.2"), 90, 3)
                .steadyHop(3, target, 9, 3)
                .build(),
            "Hop 2 answers slowly, but the target does not." },
        { "a rise of undetermined reach",
            PathRunBuilder().steadyHop(1, QStringLiteral("192.0.2.1"), 45, 3).hop(2, target, { {} }).build(),
            "Latency first rises at hop 1." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(investigateStatusSentence(strings, c.run ? &*c.run : nullptr, now), QString::fromUtf8(c.sentence));
    }
}

TEST(InvestigateTarget, TheTypedHostWinsThenTheChosenSuggestionThenTheFirst)
{
    const QStringList suggestions { "192.0.2.1", "1.1.1.1", "8.8.8.8" };
    EXPECT_EQ(investigateTarget("  example.net \t", QStringLiteral("8.8.8.8"), suggestions), "example.net");
    EXPECT_EQ(investigateTarget("   ", QStringLiteral("8.8.8.8"), suggestions), "8.8.8.8");
    EXPECT_EQ(investigateTarget("", std::nullopt, suggestions), "192.0.2.1");
    EXPECT_EQ(investigateTarget(" ", std::nullopt, { "1.1.1.1", "8.8.8.8" }), "1.1.1.1");
    // A chosen suggestion that left the list stays the target.
    EXPECT_EQ(investigateTarget("", QStringLiteral("192.0.2.77"), suggestions), "192.0.2.77");
}

using InvestigateSurfaceTest = test::SurfaceFixture;

TEST_F(InvestigateSurfaceTest, TheSectionHostShowsTheScreenBeforeAnyRun)
{
    AppController &controller = start();
    DashboardPage::Options options;
    options.select = [](DesktopSection) {};
    options.go = [](const DesktopTarget &) {};
    auto *page = new DashboardPage(&controller, DesktopSection::investigate, options, screen.get());
    (new QVBoxLayout(screen.get()))->addWidget(page);
    test::showAt(screen.get(), QSize(1300, 1100));

    auto *surface = test::findByKey<InvestigateSurface>(page, QStringLiteral("investigate-surface"));
    ASSERT_NE(surface, nullptr);
    const QList<SurfaceRow> rows = surface->findChild<SurfaceBody *>()->props().rows;
    ASSERT_EQ(rows.size(), 5); // no earlier runs yet
    EXPECT_EQ(rows[1].child, view(QStringLiteral("investigate-path-card")));
    EXPECT_EQ(rows[1].minHeight, std::nullopt);
    EXPECT_EQ(textIn(QStringLiteral("investigate-status"), QStringLiteral("text")),
        "Trace the path to see every hop between you and a target, and where the latency actually rises.");
    EXPECT_FALSE(isShown(QStringLiteral("investigate-stop")));
    EXPECT_FALSE(isShown(QStringLiteral("investigate-copy-support")));
    EXPECT_FALSE(isShown(QStringLiteral("investigate-marks")));
    EXPECT_EQ(view<ToolCard>(QStringLiteral("investigate-path-card"))->state(), ToolCardState::empty);
    EXPECT_EQ(view<ToolCard>(QStringLiteral("investigate-resolvers"))->state(), ToolCardState::empty);
    // The start-up reading of the network found nothing but this machine.
    EXPECT_EQ(view<ToolCard>(QStringLiteral("investigate-devices"))->state(), ToolCardState::lowSample);
    EXPECT_TRUE(view<ToolCard>(QStringLiteral("investigate-devices"))->actionButton()->isEnabled());
    EXPECT_TRUE(view<ToolStatusLine>(QStringLiteral("investigate-status"))->button()->isEnabled());

    // The typed host wins over the suggestion and survives a refresh; blanks around it are dropped.
    auto *suggestions = view<QComboBox>(QStringLiteral("investigate-target-suggestions"));
    auto *custom = view<QLineEdit>(QStringLiteral("investigate-target-custom"));
    EXPECT_TRUE(suggestions->isEnabled());
    EXPECT_TRUE(custom->isEnabled());
    EXPECT_EQ(custom->placeholderText(), "Host or IP address");
    EXPECT_EQ(surface->target(), "1.1.1.1");
    suggestions->activated(1);
    EXPECT_EQ(surface->target(), "8.8.8.8");
    custom->setFocus();
    test::type(custom, QStringLiteral("  example.net "));
    emit controller.changed();
    test::settle();
    EXPECT_EQ(custom->text(), "  example.net ");
    EXPECT_TRUE(custom->hasFocus());
    EXPECT_EQ(surface->target(), "example.net");
    EXPECT_EQ(suggestions->currentText(), "8.8.8.8");
    test::grabPng(screen.get(), QStringLiteral("investigate-before"));

    // More tools folds out and back.
    EXPECT_FALSE(surface->moreToolsOpen());
    EXPECT_FALSE(isShown(QStringLiteral("router-check")));
    test::click(view(QStringLiteral("investigate-more-tools-header")));
    EXPECT_TRUE(surface->moreToolsOpen());
    EXPECT_TRUE(isShown(QStringLiteral("router-check")));
    // In their order: the ECN check, the queue locator, the network quality and the router check.
    QList<int> tops;
    for (const char *tool : { "ecn-check", "queue-locator", "network-quality", "router-check" }) {
        EXPECT_TRUE(isShown(QLatin1String(tool))) << tool;
        tops.append(view(QLatin1String(tool))->mapTo(screen.get(), QPoint()).y());
    }
    EXPECT_TRUE(std::is_sorted(tops.cbegin(), tops.cend())) << "tools out of order";
    test::grabPng(screen.get(), QStringLiteral("investigate-more-tools"));
    // A refresh keeps the scroll position of the taller screen.
    auto *body = surface->findChild<SurfaceBody *>();
    ASSERT_GT(body->verticalScrollBar()->maximum(), 200);
    body->verticalScrollBar()->setValue(200);
    emit controller.changed();
    test::settle();
    EXPECT_EQ(body->verticalScrollBar()->value(), 200);
    test::click(view(QStringLiteral("investigate-more-tools-header")));
    EXPECT_FALSE(isShown(QStringLiteral("router-check")));
}

} // namespace
} // namespace lagwarden

namespace lagwarden {
namespace {

TEST(NetworkDevicesList, ShowsTheFirstEightDevicesByTheirBestName)
{
    QList<InventoryRecord> records;
    for (int i = 0; i < 9; ++i) {
        NetworkDevice device;
        device.id = QStringLiteral("%1").arg(i, 16, 16, QLatin1Char('0'));
        device.ip = QStringLiteral("192.0.2.%1").arg(10 + i);
        if (i == 0)
            device.hostname = QStringLiteral("office-printer");
        if (i <= 1)
            device.vendor = QStringLiteral("Acme Devices");
        device.kind = i == 0 ? NetworkDeviceKind::printer : NetworkDeviceKind::unknown;
        records.append(InventoryRecord { device, 0 });
    }
    NetworkDevicesList list;
    list.setRecords(records, appStrings(&list));
    test::showAt(&list, QSize(700, 400));
    const auto textOf = [&list](const QString &key) {
        auto *view = test::findByKey<TextView>(&list, key);
        return view && view->isVisibleTo(&list) ? view->text() : QString();
    };
    EXPECT_EQ(textOf("device-name-0"), "office-printer");
    EXPECT_EQ(textOf("device-name-1"), "Acme Devices");
    EXPECT_EQ(textOf("device-name-2"), "Unknown device");
    EXPECT_EQ(textOf("device-address-7"), "192.0.2.17");
    EXPECT_EQ(textOf("device-name-8"), QString());
    test::grabPng(&list, QStringLiteral("investigate-devices-list"));
}

} // namespace
} // namespace lagwarden
