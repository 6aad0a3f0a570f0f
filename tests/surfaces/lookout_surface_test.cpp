#include "ui/desktop/surfaces/lookout_surface.h"

#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "support/screen_test_kit.h"
#include "support/wait_for.h"
#include "surface_fixture.h"
#include "ui/design_system/redesign/surface_body.h"
#include "ui/desktop/dashboard_page.h"

namespace lagwarden {
namespace {

using LookoutSurfaceTest = test::SurfaceFixture;

TEST_F(LookoutSurfaceTest, TheWatchSectionShowsTheLiveLogThenTheReportsUnderTheirHeading)
{
    storeHistory({ resultAgo(3600, 20, 40, 30) });
    AppController &controller = start();
    DashboardPage::Options options;
    options.select = [](DesktopSection) {};
    auto *page = new DashboardPage(&controller, DesktopSection::watch, options, screen.get());
    (new QVBoxLayout(screen.get()))->addWidget(page);
    test::showAt(screen.get(), QSize(1300, 1200));

    auto *lookout = test::findByKey<LookoutSurface>(page, QStringLiteral("lookout-surface"));
    ASSERT_NE(lookout, nullptr);
    EXPECT_TRUE(lookout->isVisibleTo(screen.get()));
    const QList<SurfaceRow> rows = lookout->findChild<SurfaceBody *>()->props().rows;
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0].child, view(QStringLiteral("live-incident-card")));
    EXPECT_EQ(rows[1].child, view(QStringLiteral("watch-reports-heading")));
    EXPECT_EQ(text(QStringLiteral("watch-reports-heading")), QStringLiteral("Reports"));
    EXPECT_EQ(rows[2].child, view(QStringLiteral("reports-hero")));
    EXPECT_TRUE(isShown(QStringLiteral("reports-export-weekly")));
    EXPECT_EQ(textIn(QStringLiteral("live-incident-card"), QStringLiteral("live-incident-card-status")),
        QStringLiteral("Enable connection monitoring to record live incidents."))
        << "no capture runs until the monitoring switch syncs it";
    test::grabPng(screen.get(), QStringLiteral("lookout_surface"));
    test::waitFor(controller.syncLiveIncidentCapture());
    test::settle();
    EXPECT_EQ(textIn(QStringLiteral("live-incident-card"), QStringLiteral("live-incident-card-status")),
        QStringLiteral("Watching latency while Lookout is running."));
    // The other sections keep their placeholder until their screens exist.
    DashboardPage fix(&controller, DesktopSection::fix, {});
    EXPECT_EQ(test::findByKey<LookoutSurface>(&fix, QStringLiteral("lookout-surface")), nullptr);
}

} // namespace
} // namespace lagwarden
