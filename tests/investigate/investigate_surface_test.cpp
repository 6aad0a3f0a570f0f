#include "ui/desktop/investigate/investigate_surface.h"

#include <algorithm>

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "l10n/app_locale.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "path_run_builder.h"
#include "state/investigate/path_tools_controller.h"
#include "support/controller_kit.h"
#include "support/fake_command_runner.h"
#include "support/screen_test_kit.h"
#include "support/wait_for.h"
#include "surface_fixture.h"
#include "ui/design_system/charts/track_bar.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/layout/surface_body.h"
#include "ui/design_system/panels/metric_column.h"
#include "ui/design_system/panels/metric_row.h"
#include "ui/design_system/panels/tool_card.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/text/tool_status_line.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/home/dashboard_page.h"
#include "ui/runtime/message_bar.h"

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
    auto *page = new DashboardPage(features.with(&controller), DesktopSection::investigate, options, screen.get());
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

namespace lagwarden {
namespace {

DnsResolverResult resolver(const char *name, std::optional<double> ms)
{
    return { QString::fromLatin1(name), QStringLiteral("192.0.2.53"), ms.value_or(0), ms.has_value() };
}

NetworkDiagnostics diagnosticsWith(std::optional<double> systemMs, QList<DnsResolverResult> resolvers)
{
    NetworkDiagnostics diagnostics;
    diagnostics.timestamp = test::pathRunStart();
    diagnostics.dnsResolutionMs = systemMs;
    diagnostics.dnsResolverResults = std::move(resolvers);
    return diagnostics;
}

TEST(CopyForSupport, WritesTheChecksAndOnlyTheFactsThatAreKnown)
{
    const AppLocalizations strings = appStrings(nullptr);
    NetworkDiagnostics diagnostics = diagnosticsWith(std::nullopt, {});
    diagnostics.checks = { { "dns", "DNS", DiagnosticCheckStatus::completed, "Resolved in 12 ms" },
        { "traceroute", "Route", DiagnosticCheckStatus::unavailable, "No traceroute here" },
        { "mtu", "MTU", DiagnosticCheckStatus::failed, "No answer" } };
    const QString clock = formatClock(diagnostics.timestamp.toDateTimeLocal());
    EXPECT_EQ(supportCopyText(strings, diagnostics),
        QStringList({ "Network diagnostics", clock, QString::fromUtf8("DNS · Completed — Resolved in 12 ms"),
                        QString::fromUtf8("Route · Unavailable — No traceroute here"),
                        QString::fromUtf8("MTU · Failed — No answer") })
            .join('\n'));
    diagnostics.hopCount = 9;
    diagnostics.mtuBytes = 1492;
    diagnostics.defaultGateway = QStringLiteral("192.0.2.1");
    diagnostics.activeInterface = QStringLiteral("en0");
    const QStringList lines = supportCopyText(strings, diagnostics).split('\n');
    ASSERT_EQ(lines.size(), 2 + 3 + 4);
    EXPECT_EQ(lines.mid(5),
        QStringList({ "Hop count to 1.1.1.1: 9 hops", "Native path MTU estimate: 1492 bytes",
            "Default gateway: 192.0.2.1", "Active interface: en0" }));
    EXPECT_FALSE(supportCopyText(strings, diagnostics).endsWith('\n'));
}

TEST(ResolversCard, TakesItsStateFromTheDiagnostics)
{
    NetworkDiagnostics withFact = diagnosticsWith(std::nullopt, { resolver("A", std::nullopt) });
    withFact.mtuBytes = 1500;
    struct Case {
        const char *name;
        bool running;
        std::optional<NetworkDiagnostics> diagnostics;
        ToolCardState state;
    };
    const Case cases[] = {
        { "running, over an earlier result", true, withFact, ToolCardState::running },
        { "never run", false, std::nullopt, ToolCardState::empty },
        { "a fact known, no resolver answered", false, withFact, ToolCardState::result },
        { "no fact, no resolver answered", false,
            diagnosticsWith(std::nullopt, { resolver("A", std::nullopt), resolver("B", std::nullopt) }),
            ToolCardState::error },
        { "no fact, no resolver", false, diagnosticsWith(std::nullopt, {}), ToolCardState::lowSample },
        { "no fact, one resolver answered", false,
            diagnosticsWith(std::nullopt, { resolver("A", std::nullopt), resolver("B", 20) }), ToolCardState::result },
    };
    for (const Case &c : cases)
        EXPECT_EQ(resolversCardState(c.running, c.diagnostics), c.state) << c.name;
}

TEST(DevicesCard, IsUnsupportedOnlyOnceAReadingSaidSo)
{
    EXPECT_EQ(devicesCardState(true, false, true), ToolCardState::running);
    EXPECT_EQ(devicesCardState(false, std::nullopt, true), ToolCardState::empty);
    EXPECT_EQ(devicesCardState(false, false, false), ToolCardState::error);
    EXPECT_EQ(devicesCardState(false, true, false), ToolCardState::lowSample);
    EXPECT_EQ(devicesCardState(false, true, true), ToolCardState::result);
}

TEST(ResolverRows, CompareEachResolverWithTheFastestAndTheSlowest)
{
    // The fastest answered resolver, the earlier of equal times; a silent one never counts.
    EXPECT_EQ(
        fastestResolver({ resolver("A", 30), resolver("B", std::nullopt), resolver("C", 20), resolver("D", 20) }), 2);
    EXPECT_EQ(fastestResolver({ resolver("A", std::nullopt) }), std::nullopt);
    // 30 ms against 20 is 1.5 times; without a system time, or against a fastest time of 0, no ratio.
    EXPECT_EQ(systemDnsSlowdown(diagnosticsWith(30, { resolver("A", 20) })), 1.5);
    EXPECT_EQ(systemDnsSlowdown(diagnosticsWith(std::nullopt, { resolver("A", 20) })), std::nullopt);
    EXPECT_EQ(systemDnsSlowdown(diagnosticsWith(30, { resolver("A", 0) })), std::nullopt);
    // Bars: the share of the slowest answered time (at least 1 ms), within 0.05..1.
    const QList<DnsResolverResult> resolvers { resolver("A", 40), resolver("B", 10), resolver("C", 1),
        resolver("D", std::nullopt) };
    EXPECT_EQ(resolverBarFraction(resolvers[0], resolvers), 1.0);
    EXPECT_EQ(resolverBarFraction(resolvers[1], resolvers), 0.25);
    EXPECT_EQ(resolverBarFraction(resolvers[2], resolvers), 0.05);
    EXPECT_EQ(resolverBarFraction(resolvers[3], resolvers), std::nullopt);
    const QList<DnsResolverResult> quick { resolver("A", 0.5) };
    EXPECT_EQ(resolverBarFraction(quick[0], quick), 0.5);
}

TEST(NetworkDiagnosticsView, ShowsTheFactsTheResolversAndTheNote)
{
    const AppLocalizations strings = appStrings(nullptr);
    const auto showing = [&strings](const NetworkDiagnostics &diagnostics, QSize size) {
        auto view = std::make_unique<NetworkDiagnosticsView>();
        view->setDiagnostics(diagnostics, strings, false);
        test::showAt(view.get(), size);
        return view;
    };
    const auto metricOf = [](QWidget *view, const char *key) {
        auto *column = test::findByKey<MetricColumn>(view, QLatin1String(key));
        return column ? column->props() : MetricColumnProps();
    };
    const auto textOf = [](QWidget *view, const QString &key) {
        auto *text = test::findByKey<TextView>(view, key);
        return text && text->isVisibleTo(view) ? text->text() : QString();
    };

    NetworkDiagnostics slow = diagnosticsWith(30, { resolver("Cloudflare", 20), resolver("Quad9", std::nullopt) });
    slow.mtuBytes = 1492;
    slow.activeInterface = QStringLiteral("en0");
    auto view = showing(slow, QSize(1200, 400));
    const MetricColumnProps dns = metricOf(view.get(), "investigate-fact-system-dns");
    EXPECT_EQ(dns.value, "30");
    EXPECT_EQ(dns.interpretation, QString::fromUtf8("1.5× slower than the fastest resolver tested."));
    EXPECT_EQ(dns.color, QColor(0xFB923C));
    EXPECT_EQ(
        test::findByKey<MetricRow>(view.get(), QStringLiteral("investigate-network-facts"))->props().leadIndex, 0);
    EXPECT_EQ(metricOf(view.get(), "investigate-fact-mtu").interpretation,
        QString::fromUtf8("Below the standard 1500 bytes — packets may be fragmenting."));
    EXPECT_EQ(metricOf(view.get(), "investigate-fact-hops").value, std::nullopt);
    EXPECT_EQ(metricOf(view.get(), "investigate-fact-hops").interpretation, "Not measured yet.");
    EXPECT_EQ(textOf(view.get(), "resolver-name-0"), "Cloudflare");
    EXPECT_EQ(textOf(view.get(), "resolver-value-0"), "20 ms");
    EXPECT_EQ(textOf(view.get(), "resolver-value-1"), QString::fromUtf8("* * * —"));
    EXPECT_EQ(test::findByKey<TrackBar>(view.get(), QStringLiteral("resolver-bar-1"))->props().fraction, 0);
    EXPECT_GT(view->findChildren<TextView *>().size(), 4);
    test::grabPng(view.get(), QStringLiteral("investigate-resolvers"));

    NetworkDiagnostics fine = diagnosticsWith(29, { resolver("Cloudflare", 20) });
    fine.mtuBytes = 1500;
    view = showing(fine, QSize(1200, 400));
    EXPECT_EQ(metricOf(view.get(), "investigate-fact-system-dns").interpretation,
        "About as fast as the fastest resolver tested.");
    EXPECT_EQ(metricOf(view.get(), "investigate-fact-system-dns").color, std::nullopt);
    EXPECT_EQ(metricOf(view.get(), "investigate-fact-mtu").interpretation, "No fragmentation. Nothing to change.");
}

// A finished run whose facts have no figure says why, in the words of each fact's check (a missing tool, a
// silent target), never that the fact is still to be measured. In German, at both sizes.
TEST(NetworkDiagnosticsView, AFactWithoutAFigureSaysWhyItWasNotMeasured)
{
    const AppLocalizations german = appStringsFor(AppLocale::fromName(QStringLiteral("de")), {});
    NetworkDiagnostics diagnostics = diagnosticsWith(std::nullopt, { resolver("Cloudflare", 20) });
    diagnostics.activeInterface = QStringLiteral("eth0");
    diagnostics.checks = { { "dns", german.diagCheckDns(), DiagnosticCheckStatus::failed,
                               german.diagDnsNoneCompleted() },
        { "traceroute", german.diagCheckRouteTrace(), DiagnosticCheckStatus::failed,
            german.diagTracerouteNotReached(QStringLiteral("1.1.1.1")) },
        { "mtu", german.diagCheckPathMtu(), DiagnosticCheckStatus::unavailable, german.diagMtuPingUnavailable() },
        { "route", german.diagCheckDefaultRoute(), DiagnosticCheckStatus::completed, german.diagRouteDiscovered() } };
    for (const QSize size : { QSize(760, 640), QSize(1440, 900) }) {
        SCOPED_TRACE(size.width());
        auto view = std::make_unique<NetworkDiagnosticsView>();
        view->setDiagnostics(diagnostics, german, false);
        test::showAt(view.get(), size);
        const auto shownInterpretation = [&](const char *key) {
            auto *column = test::findByKey<MetricColumn>(view.get(), QLatin1String(key));
            EXPECT_NE(column, nullptr) << key;
            return column ? column->props().emptyInterpretation.value_or(QString()) : QString();
        };
        EXPECT_EQ(shownInterpretation("investigate-fact-system-dns"), german.diagDnsNoneCompleted());
        EXPECT_EQ(
            shownInterpretation("investigate-fact-hops"), german.diagTracerouteNotReached(QStringLiteral("1.1.1.1")));
        EXPECT_EQ(shownInterpretation("investigate-fact-mtu"), german.diagMtuPingUnavailable());
        for (const TextView *text : view->findChildren<TextView *>())
            EXPECT_FALSE(text->isVisibleTo(view.get()) && text->text() == german.overviewInterpNotMeasured())
                << "a fact of a finished run still waits to be measured";
        test::grabPng(view.get(), QStringLiteral("investigate-facts-not-measured-de-%1").arg(size.width()));
    }
}

// Diagnostics on a machine without any of their tools: every check ends unavailable, no resolver answers,
// and "Copy for support" puts the checks on the clipboard.
TEST_F(InvestigateSurfaceTest, CopyForSupportTakesTheDiagnosticsToTheClipboard)
{
    configure = [](test::ControllerKit &kit) { kit.commands->setUnscripted(test::FakeCommandResponse::unavailable()); };
    AppController &controller = start();
    PathToolsController &tools = *features.pathTools;
    auto *surface = new InvestigateSurface(
        &controller.connectionTest(), features.preferences.get(), features.monitoring.get(), &tools,
        features.account.get(), [](const DesktopTarget &) {}, {}, screen.get());
    (new QVBoxLayout(screen.get()))->addWidget(surface);
    test::showAt(screen.get(), QSize(1300, 1100));
    EXPECT_FALSE(isShown(QStringLiteral("investigate-copy-support")));

    test::click(view<ToolCard>(QStringLiteral("investigate-resolvers"))->actionButton());
    ASSERT_TRUE(test::spinUntil(
        [&] { return tools.diagnostics() && !tools.isRunningDiagnostics(); }, std::chrono::seconds(60)));
    test::settle();
    auto *resolvers = view<ToolCard>(QStringLiteral("investigate-resolvers"));
    EXPECT_EQ(resolvers->state(),
        tools.diagnostics()->dnsResolverResults.isEmpty() ? ToolCardState::lowSample : ToolCardState::error);
    ASSERT_TRUE(isShown(QStringLiteral("investigate-copy-support")));
    QGuiApplication::clipboard()->clear();
    test::click(button(QStringLiteral("investigate-copy-support")));
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(copied, supportCopyText(appStrings(surface), *tools.diagnostics()));
    EXPECT_EQ(copied.split('\n').size(), 2 + tools.diagnostics()->checks.size());
    EXPECT_TRUE(copied.startsWith(QStringLiteral("Network diagnostics\n")));
    EXPECT_EQ(MessageBar::of(surface)->text(), "Copied to clipboard.");
    test::grabPng(screen.get(), QStringLiteral("investigate-diagnostics"));
}

} // namespace
} // namespace lagwarden
