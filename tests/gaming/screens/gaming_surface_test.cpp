#include "ui/desktop/gaming/gaming_surface.h"

#include <QDir>
#include <QFileInfo>
#include <QScrollBar>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "gaming_fixtures.h"
#include "investigate/path_tools/scripted_tos_probe.h"
#include "l10n/app_locale.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localization_scope.h"
#include "services/home/connection_history_store.h"
#include "services/platform/system_tool_path.h"
#include "services/support/crash_analysis_api_client.h"
#include "state/fix/boost_controller.h"
#include "state/fix/optimization_controller.h"
#include "state/gaming/gaming_controller.h"
#include "state/this_pc/device_care_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/read_only_folder.h"
#include "support/recording_telemetry.h"
#include "support/screen_layers.h"
#include "support/screen_test_kit.h"
#include "support/service_stand_in.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "surface_fixture.h"
#include "ui/design_system/charts/timeline_chart.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/controls/primary_action.h"
#include "ui/design_system/controls/toggle_with_consequence.h"
#include "ui/design_system/layout/surface_body.h"
#include "ui/design_system/panels/detail_block.h"
#include "ui/design_system/text/result_sentences.h"
#include "ui/design_system/text/status_line.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/lagwarden_colors.h"
#include "ui/desktop/display_format.h"
#include "ui/desktop/gaming/gaming_session_detail.h"
#include "ui/runtime/message_bar.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using namespace gaming;
using test::FakeCommandResponse;
using test::pingPoints;
using test::sessionReport;
using test::sessionServer;

const AppLocalizations &english()
{
    static const AppLocalizations strings = appStrings(nullptr);
    return strings;
}

TEST(GamingHeroRules, ShowsTheLastSessionOfThisRunElseTheNewestStored)
{
    GamingSessionReport last = sessionReport();
    last.gameId = QStringLiteral("fortnite");
    const GamingSessionReport newest = sessionReport();
    GamingSessionReport older = sessionReport();
    older.startedAt = older.startedAt.addSeconds(-86400);
    EXPECT_EQ(_shownReport(last, { newest, older }), last);
    EXPECT_EQ(_shownReport(std::nullopt, { newest, older }), newest);
    EXPECT_EQ(_shownReport(std::nullopt, {}), std::nullopt);
}

TEST(GamingHeroRules, CountsSpikesInTheHeadline)
{
    struct Case {
        const char *name;
        int storedSpikes;
        QList<double> serverTimeline; // empty: no game server
        const char *headline;
    };
    const Case cases[] = {
        { "clean without a server", 0, {}, "Nothing in this session needs your attention." },
        { "one stored spike", 1, {}, "One spike this session, and here's what the network was doing." },
        { "seven stored spikes", 7, {}, "7 spikes this session, and here's what the network was doing." },
        // The server's own points win: average 20, two points above its threshold of 50.
        { "the game server's spikes, not the stored ones", 7, { 10, 51, 90, 20 },
            "2 spikes this session, and here's what the network was doing." },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GamingSessionReport report = sessionReport();
        report.latencySpikeCount = c.storedSpikes;
        if (!c.serverTimeline.isEmpty())
            report.servers = { sessionServer("udp", 3074, 10, 20.0, c.serverTimeline) };
        EXPECT_EQ(_headline(english(), report), QString::fromUtf8(c.headline));
    }
    EXPECT_EQ(
        _headline(english(), std::nullopt), QStringLiteral("Play a round and I'll tell you what the network did."));
}

TEST(GamingHeroRules, SaysWhatWasMeasuredInTheBody)
{
    GamingSessionReport report = sessionReport();
    report.avgLatencyMs = 24.4;
    report.maxLatencyMs = 61.5;
    report.avgJitterMs = 3.2;
    EXPECT_EQ(_body(english(), report),
        QStringLiteral("No game server answered, so this is your internet baseline: average 24 ms, peaking at 62 ms. "
                       "Jitter averaged 3 ms."));
    SessionServerSummary server = sessionServer("udp", 3074, 10, 30.4, { 28, 33, 47 });
    report.servers = { server };
    EXPECT_EQ(_body(english(), report),
        QStringLiteral(
            "Ping to the game server averaged 30 ms, peaking at 47 ms. Your internet baseline held at 24 ms."));
    server.method = QStringLiteral("nearHop");
    report.servers = { server };
    EXPECT_EQ(_body(english(), report),
        QStringLiteral("The game server ignores ping, so this is the last router before it: averaged 30 ms, peaking "
                       "at 47 ms. Your internet baseline held at 24 ms."));
    EXPECT_EQ(_body(english(), std::nullopt),
        QStringLiteral("Once a session ends, its ping timeline, jitter and packet loss land here automatically."));
}

// A session in which every ping was lost and no game server answered has no reading: it is neither clean
// nor an average of 0 ms.
TEST(GamingHeroRules, ASessionWithoutAnyReplySaysSo)
{
    GamingSessionReport report = sessionReport();
    report.avgLatencyMs = 0.0;
    report.maxLatencyMs = 0.0;
    report.latencySpikeCount = 0;
    report.totalPacketLossPercent = 100.0;
    report.servers = { sessionServer("udp", 3074, 0, 0.0, {}) };
    report.servers[0].replies = 0;
    EXPECT_TRUE(_nothingAnswered(report));
    EXPECT_EQ(_headline(english(), report), QStringLiteral("Nothing answered during this session."));
    EXPECT_EQ(_body(english(), report),
        QStringLiteral("Nothing answered during this session: every ping to the internet baseline was lost, and no "
                       "game server replied."));
    // A game server that answered is a reading, but a lost baseline is no "held at 0 ms" and no all clear.
    report.servers = { sessionServer("udp", 3074, 10, 30.4, { 28, 33, 47 }) };
    EXPECT_FALSE(_nothingAnswered(report));
    EXPECT_EQ(_headline(english(), report), QStringLiteral("Every ping to the internet was lost this session."));
    EXPECT_EQ(_body(english(), report),
        QStringLiteral("Only the game server's side answered: averaged 30 ms, peaking at 47 ms. Every ping to your "
                       "internet baseline was lost."));
    report.servers.clear();
    report.totalPacketLossPercent = 99.0;
    EXPECT_FALSE(_nothingAnswered(report));
}

// The session's latency (the game server's own, not its near hop's), jitter and loss, with the line's
// bandwidth and grade from the last test; nothing when every baseline ping was lost.
TEST(GamingHeroRules, TheReadinessOfASessionComesFromItsOwnReadings)
{
    QuickStats line;
    line.bandwidthMbps = 120.0;
    line.uploadMbps = 30.0;
    line.bufferbloatGrade = QStringLiteral("A");
    GamingSessionReport report = sessionReport();
    report.avgLatencyMs = 40.0;
    report.maxLatencyMs = 44.0;
    report.avgJitterMs = 3.0;
    report.totalPacketLossPercent = 2.0;
    report.pingTimeline = pingPoints({ 38, 44 });
    report.servers = { sessionServer("udp", 3074, 10, 30.0, { 28, 32 }) };
    EXPECT_EQ(_sessionReadiness(report, line), NetworkHealthScore::compute("A", 120.0, 3.0, 30.0, 2.0, 30.0));
    report.servers[0].method = QStringLiteral("nearHop");
    EXPECT_EQ(_sessionReadiness(report, line), NetworkHealthScore::compute("A", 120.0, 3.0, 40.0, 2.0, 30.0));
    // Before any test the line's figures are unknown: zero bandwidth, no grade.
    EXPECT_EQ(
        _sessionReadiness(report, QuickStats {}), NetworkHealthScore::compute(std::nullopt, 0.0, 3.0, 40.0, 2.0, 0.0));
    report.totalPacketLossPercent = 100.0;
    report.pingTimeline.clear();
    EXPECT_EQ(_sessionReadiness(report, line), std::nullopt);
}

TEST(GamingHeroRules, NamesAStallOnlyAtHomeOrWithTheProvider)
{
    struct Case {
        std::optional<SessionStallSummary> stall;
        std::optional<QString> head;
        std::optional<QString> body;
    };
    const Case cases[] = {
        { std::nullopt, std::nullopt, std::nullopt },
        { SessionStallSummary { StallLocus::none, 120, 0, std::nullopt }, std::nullopt, std::nullopt },
        { SessionStallSummary { StallLocus::beyond, 120, 30, 400 }, std::nullopt, std::nullopt },
        { SessionStallSummary { StallLocus::ownRouter, 120, 9, 412 },
            QStringLiteral("Your router or Wi-Fi is stalling"),
            QStringLiteral("The first router answered late 9 of 120 times (worst 412 ms), at the same moments as the "
                           "internet. Restart it; on Wi-Fi, move closer or use a cable.") },
        { SessionStallSummary { StallLocus::ispGateway, 60, 4, 230 },
            QStringLiteral("Your provider's gateway is stalling"), std::nullopt },
        // No worst delay reads 0 ms.
        { SessionStallSummary { StallLocus::provider, 90, 5, std::nullopt },
            QStringLiteral("Your provider's network is stalling"),
            QStringLiteral("Everything in your home stayed fast. Your provider's first router answered late 5 of 90 "
                           "times (worst 0 ms). Report it to your provider with these numbers.") },
    };
    for (const Case &c : cases) {
        GamingSessionReport report = sessionReport();
        report.stall = c.stall;
        const auto lines = _stallLines(english(), report);
        SCOPED_TRACE(c.stall ? nameOf(c.stall->locus).toStdString() : "no stall");
        EXPECT_EQ(lines.has_value(), c.head.has_value());
        if (lines && c.head) {
            EXPECT_EQ(lines->first, *c.head);
        }
        if (lines && c.body) {
            EXPECT_EQ(lines->second, *c.body);
        }
    }
}

constexpr qint64 gamePid = 11290;

FakeCommandResponse pingReply(double ms)
{
    return FakeCommandResponse::exits(
        0, QStringLiteral("64 bytes from 8.8.8.8: icmp_seq=1 ttl=116 time=%1 ms\n").arg(ms));
}

// The game's sockets as lsof lists them: one public UDP server.
const QString gameSockets
    = QStringLiteral("COMMAND   PID USER   FD   TYPE  DEVICE SIZE/OFF NODE NAME\n"
                     "dota2   11290 root    8u  IPv4 4229954      0t0  UDP 192.168.1.20:58480->198.51.100.7:27015 \n");

// The section on a real controller over scripted tools: a game of the process list, pings that answer in
// 39.6 ms, and the service stand-in for the crash analysis.
class GamingSurfaceTest : public ::testing::Test {
protected:
    GamingSurfaceTest()
    {
        kit.telemetry = &telemetry;
        kit.serviceBaseUrl = service.baseUrl();
        kit.appKey = test::ServiceStandIn::appKey();
        kit.pingMonitorInterval = 2ms;
        kit.gameDetectionInterval = 20ms;
        kit.commands->scriptAnyArguments(QStringLiteral("ping"), pingReply(39.6));
        kit.commands->script(systemToolPath(QStringLiteral("lsof")),
            { "-nP", "-a", "-p", QString::number(gamePid), "-i" }, FakeCommandResponse::exits(0, gameSockets));
        kit.sessionStallCheck = GatewayStallSettings { 40, 1ms, 200ms, 3, QStringLiteral("1.1.1.1") };
        kit.gameServerProbes.roundInterval = 5ms;
        kit.makeHopProbe = [] {
            auto probe = std::make_shared<test::ScriptedTosProbe>();
            probe->answer = [](const test::ScriptedTosProbe::Call &call) {
                if (call.ttl >= 1 && call.ttl <= 3 && call.target == QLatin1String("1.1.1.1"))
                    return test::exceeded(QStringLiteral("198.51.100.%1").arg(call.ttl), 2.0 * call.ttl);
                // The live pings of the internet baseline go out on this probe too, at a normal time-to-live.
                if (call.ttl == 0 && call.target == QLatin1String("8.8.8.8"))
                    return test::echoed(call.target, 39.6);
                return test::echoed(call.target, 9.0);
            };
            return probe;
        };
    }
    ~GamingSurfaceTest() override
    {
        screen.reset();
        // A switch's save may still be under way: it ends while its controller is there.
        test::drainBackgroundWork();
        controller.reset();
        test::drainBackgroundWork();
    }

    void grantDiscovery()
    {
        dirs.writeSupportFile(QStringLiteral("game-endpoint-consent.json"),
            R"({"consent":"granted","decidedAt":"2026-01-01T00:00:00.000Z"})");
    }
    void storeResult()
    {
        ConnectionHistoryStore store(dirs.directories(), clock);
        ConnectionTestResult result = test::resultWith(18, 30, 120);
        result.timestamp = clock.now().addSeconds(-600);
        test::waitFor(store.save({ result }));
    }

    AppController &start()
    {
        controller = test::composeControllers(kit.services(), features);
        EXPECT_TRUE(test::spinUntil(
            [&] { return telemetry.eventCount(QLatin1String("app.initialized")) > 0 && !controller->isLoading(); }));
        return *controller;
    }
    GamingSurface &show(QSize size = QSize(1440, 900), DesktopTargetRef target = nullptr)
    {
        screen = std::make_unique<QWidget>();
        if (language)
            (new LocalizationScope(screen.get()))->setLocale(AppLocale::fromName(*language));
        surface = new GamingSurface(&controller->connectionTest(), features.optimization.get(), features.gaming.get(),
            features.deviceCare.get(), features.preferences.get(), &controller->pingMonitor(), controller->clock(),
            { [this](DesktopSection section) { selected.append(section); }, std::move(target),
                controller->hostPlatform() },
            screen.get());
        (new QVBoxLayout(screen.get()))->addWidget(surface);
        test::showAt(screen.get(), size);
        return *surface;
    }

    void runGame() { kit.processes->answer(test::FakeListing::of({ { QStringLiteral("dota2"), gamePid } })); }
    void quitGame() { kit.processes->answer(test::FakeListing::of({})); }

    QWidget *view(const QString &key) const
    {
        QWidget *found = test::findByKey(screen.get(), key);
        EXPECT_NE(found, nullptr) << key.toStdString();
        return found;
    }
    QString text(const QString &key) const
    {
        auto *found = qobject_cast<TextView *>(view(key));
        return found && found->isVisibleTo(screen.get()) ? found->text() : QString();
    }
    bool shown(const QString &key) const { return test::isShownIn(screen.get(), key); }
    StatusLineProps status() const { return test::findByKey<StatusLine>(screen.get(), "gaming-status")->props(); }
    QString cellIn(const QString &row, const char *cell) const
    {
        auto *found = test::findByKey<TextView>(view(row), QString::fromLatin1(cell));
        return found ? found->text() : QString();
    }
    ActionButton *analyzeButton() const
    {
        return test::findByKey<PrimaryAction>(screen.get(), QStringLiteral("gaming-analyze"))->button();
    }

    // The screen's language; none: English.
    std::optional<QString> language;
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    test::ServiceStandIn service;
    test::ControllerKit kit { dirs.directories(), clock };
    // Before the application controller, which goes first.
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<QWidget> screen;
    GamingSurface *surface = nullptr;
    QList<DesktopSection> selected;
};

TEST_F(GamingSurfaceTest, BeforeAnySessionShowsReadinessAndWhatWillComeHere)
{
    start();
    show();
    EXPECT_EQ(status().status, SurfaceStatus::notMeasured);
    EXPECT_EQ(status().label, QStringLiteral("Not checked yet"));
    EXPECT_TRUE(status().facts.isEmpty());
    EXPECT_EQ(text("gaming-headline"), QStringLiteral("Play a round and I'll tell you what the network did."));
    EXPECT_FALSE(shown("gaming-actions")) << "no actions without a report";
    EXPECT_FALSE(shown("gaming-stall-head"));
    EXPECT_TRUE(shown("gaming-readiness"));
    EXPECT_FALSE(shown("gaming-live"));
    EXPECT_EQ(text("gaming-readiness-title"), QStringLiteral("GAMING READINESS"));
    EXPECT_EQ(text("gaming-readiness-score"), QStringLiteral("—"));
    EXPECT_EQ(cellIn("gaming-readiness-jitter", "value"), QStringLiteral("—"));
    EXPECT_EQ(text("gaming-readiness-footer"), QStringLiteral("Not measured yet."));
    // Auto-Boost and the power plan show and stay disabled, as nothing on this system switches them;
    // server discovery can be used.
    EXPECT_FALSE(test::findByKey(screen.get(), "gaming-auto-boost")->isEnabled());
    EXPECT_FALSE(test::findByKey(screen.get(), "gaming-power-plan")->isEnabled());
    EXPECT_TRUE(test::findByKey(screen.get(), "gaming-server-discovery")->isEnabled());
    test::grabPng(screen.get(), QStringLiteral("gaming_section_first_run"));
}

TEST_F(GamingSurfaceTest, ScoresReadinessFromTheNewestResultAndStacksWhenNarrow)
{
    storeResult();
    start();
    ASSERT_TRUE(controller->connectionTest().healthScore());
    const NetworkHealthScore score = *controller->connectionTest().healthScore();
    show(QSize(1440, 900));
    EXPECT_EQ(text("gaming-readiness-score"), QString::number(score.score));
    EXPECT_EQ(test::findByKey<TextView>(screen.get(), "gaming-readiness-score")->textStyle().color,
        _readinessColor(score.score));
    EXPECT_EQ(cellIn("gaming-readiness-latency", "value"), QString::number(score.breakdown.latency) + '%');
    EXPECT_EQ(text("gaming-readiness-footer"),
        readinessFooter(
            english(), score.breakdown.latency, score.breakdown.jitter, score.breakdown.bufferbloat, score.loss));
    // Side by side from 1240 px of room, the text above the column below it.
    QWidget *text = view("gaming-hero-text");
    QWidget *column = view("gaming-readiness");
    EXPECT_EQ(text->y(), column->y());
    EXPECT_GT(column->x(), text->x());
    test::grabPng(screen.get(), QStringLiteral("gaming_section_readiness"));
    test::showAt(screen.get(), QSize(1000, 900));
    EXPECT_GT(column->y(), text->y() + text->height() - 1);
    EXPECT_EQ(column->x(), text->x());
    test::grabPng(screen.get(), QStringLiteral("gaming_section_readiness_narrow"));
}

// A session played before any connection test: its readiness has a latency and a jitter of its own but
// no measured grade, so its bufferbloat part is "—" and the sentence weighs only what was measured. In
// German, at both sizes.
TEST_F(GamingSurfaceTest, ASessionBeforeAnyTestScoresNoBufferbloat)
{
    GamingSessionReport report = sessionReport();
    report.pingTimeline = pingPoints({ 60, 62, 61, 63 });
    report.avgLatencyMs = 61.5;
    report.avgJitterMs = 1.0;
    dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"),
        json::dump(Json { { "sessionHistory", Json::array({ report.toJson() }) } }));
    start();
    ASSERT_FALSE(controller->connectionTest().lastResult());
    const AppLocalizations german = appStringsFor(AppLocale::fromName(QStringLiteral("de")), {});
    for (const QSize size : { QSize(760, 640), QSize(1440, 900) }) {
        SCOPED_TRACE(size.width());
        screen = std::make_unique<QWidget>();
        (new LocalizationScope(screen.get()))->setLocale(AppLocale::fromName(QStringLiteral("de")));
        surface = new GamingSurface(&controller->connectionTest(), features.optimization.get(), features.gaming.get(),
            features.deviceCare.get(), features.preferences.get(), &controller->pingMonitor(), controller->clock(),
            { [](DesktopSection) {}, nullptr, controller->hostPlatform() }, screen.get());
        (new QVBoxLayout(screen.get()))->addWidget(surface);
        test::showAt(screen.get(), size);
        ASSERT_NE(text("gaming-readiness-score"), QStringLiteral("—"));
        EXPECT_NE(cellIn("gaming-readiness-latency", "value"), QStringLiteral("—"));
        EXPECT_EQ(cellIn("gaming-readiness-bufferbloat", "value"), QStringLiteral("—"));
        const QString footer = text("gaming-readiness-footer");
        EXPECT_NE(footer, german.speedReadinessWeakestBufferbloat());
        EXPECT_NE(footer, german.speedReadinessWeakestLatency()); // "of the three": there are two
        EXPECT_NE(footer, german.speedReadinessWeakestJitter());
        EXPECT_EQ(footer, german.speedReadinessWeakerLatency());
        test::grabPng(screen.get(), QStringLiteral("gaming_section_readiness_without_a_test_de_%1").arg(size.width()));
    }
}

TEST_F(GamingSurfaceTest, FollowsASessionLiveThenShowsItsReport)
{
    grantDiscovery();
    start();
    show();
    runGame();
    ASSERT_TRUE(test::spinUntil([&] { return features.gaming->isSessionActive(); }));
    test::settle();
    EXPECT_TRUE(shown("gaming-live"));
    EXPECT_FALSE(shown("gaming-readiness"));
    // The server answers the scripted ping; its figure follows the probes, the baseline the samples.
    ASSERT_TRUE(test::spinUntil([&] {
        test::settle();
        return text("gaming-live-label") == QLatin1String("GAME SERVER") && shown("gaming-live-chart");
    }));
    EXPECT_EQ(text("gaming-live-header"), QStringLiteral("LIVE · DOTA 2 · 0M"));
    // 39.6 reads 40, and stays green: the colour is judged before rounding.
    EXPECT_EQ(text("gaming-live-figure"), QStringLiteral("40"));
    EXPECT_EQ(test::findByKey<TextView>(screen.get(), "gaming-live-figure")->textStyle().color, LagwardenColors::good);
    EXPECT_EQ(text("gaming-live-footer"), QStringLiteral("198.51.100.7:27015 · Internet baseline 40 ms"));
    EXPECT_EQ(cellIn("gaming-server-0", "display"), QStringLiteral("198.51.100.7:27015"));
    test::grabPng(screen.get(), QStringLiteral("gaming_section_live"));

    // The live header advances with the samples.
    clock.advanceSeconds(65 * 60);
    ASSERT_TRUE(test::spinUntil([&] { return text("gaming-live-header") == QStringLiteral("LIVE · DOTA 2 · 1H 5M"); }))
        << text("gaming-live-header").toStdString();

    quitGame();
    ASSERT_TRUE(test::spinUntil([&] { return !features.gaming->isSessionActive(); }));
    test::drainBackgroundWork();
    test::settle();
    ASSERT_TRUE(features.gaming->lastSessionReport());
    EXPECT_TRUE(shown("gaming-readiness"));
    EXPECT_FALSE(shown("gaming-live"));
    EXPECT_EQ(status().status, SurfaceStatus::allClear);
    const QString startClock = formatClock(features.gaming->lastSessionReport()->startedAt.toDateTimeLocal());
    const QString endClock = formatClock(features.gaming->lastSessionReport()->endedAt.toDateTimeLocal());
    EXPECT_EQ(status().facts, (QStringList { "Dota 2", "1h 5m", startClock + " → " + endClock }));
    EXPECT_EQ(text("gaming-headline"), QStringLiteral("Nothing in this session needs your attention."));
    EXPECT_EQ(text("gaming-body"),
        QStringLiteral(
            "Ping to the game server averaged 40 ms, peaking at 40 ms. Your internet baseline held at 40 ms."));
    EXPECT_TRUE(shown("gaming-actions"));
    EXPECT_EQ(cellIn("gaming-recent-0", "name"), QStringLiteral("Dota 2"));
    EXPECT_EQ(cellIn("gaming-server-0", "value"), QStringLiteral("40 ms · 0% loss"));
    EXPECT_FALSE(shown("gaming-servers-ports"));
    test::grabPng(screen.get(), QStringLiteral("gaming_section_after_session"));

    // Save as evidence stays here: without a test there is no report, and it says so.
    test::click(test::findByKey<SecondaryAction>(screen.get(), "gaming-save-evidence")->button());
    EXPECT_EQ(test::messageShown(screen.get()), english().reportsNothingToExport());
    EXPECT_TRUE(selected.isEmpty());
}

// A test scored the line; then a session lost every ping to the internet. The readiness beside that
// session's verdict is the session's, and it has none: not the test's score.
// A search for the router before a server whose pings were lost can end at the server's own echo: then the
// server itself was measured, and the report says so rather than that it ignores ping. A router that was
// measured in its place is still named as such.
TEST_F(GamingSurfaceTest, ANearHopSearchThatEndedAtTheServerItselfReadsAsTheServer)
{
    GamingSessionReport report = sessionReport();
    report.pingTimeline = pingPoints({ 20, 22, 21, 23 });
    report.avgLatencyMs = 21.5;
    SessionServerSummary game = sessionServer("udp", 27015, 12, 30.4, { 28, 33, 47 });
    game.method = QStringLiteral("nearHop");
    game.hopAddress = game.address;
    SessionServerSummary other = sessionServer("udp", 3478, 4, 31.0, { 30, 32 });
    other.address = game.address;
    report.servers = { game, other };
    dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"),
        json::dump(Json { { "sessionHistory", Json::array({ report.toJson() }) } }));
    start();
    show();
    EXPECT_EQ(text("gaming-body"),
        QStringLiteral(
            "Ping to the game server averaged 30 ms, peaking at 47 ms. Your internet baseline held at 22 ms."));
    EXPECT_EQ(cellIn("gaming-chart", "title"), QStringLiteral("Latency to the game server, 203.0.113.15:27015"));

    game.hopAddress = QStringLiteral("198.51.100.10");
    report.servers = { game };
    EXPECT_EQ(_body(english(), report),
        QStringLiteral("The game server ignores ping, so this is the last router before it: averaged 30 ms, peaking "
                       "at 47 ms. Your internet baseline held at 22 ms."));
}

// A session that lost pings without a spike is no all clear: above the 1 % the connection verdict lets pass,
// the headline says how much was lost; every ping lost keeps its own words.
TEST(GamingHeroRules, SaysHowManyPingsASessionWithoutSpikesLost)
{
    GamingSessionReport report = sessionReport();
    report.pingTimeline = pingPoints({ 0.1, 0.08, 0.09, 0.07 });
    report.avgLatencyMs = 0.09;
    report.servers = { sessionServer("udp", 27015, 5, 0.07, { 0.05, 0.08, 0.07 }) };
    const std::pair<double, QString> cases[] = {
        { 0.0, english().gamingHeadlineClean() },
        { 1.0, english().gamingHeadlineClean() },
        { 1.4, english().gamingHeadlineLoss(1) },
        { 42.39, english().gamingHeadlineLoss(42) },
        { 100.0, english().gamingHeadlineBaselineLost() },
    };
    for (const auto &[loss, headline] : cases) {
        SCOPED_TRACE(loss);
        report.totalPacketLossPercent = loss;
        EXPECT_EQ(_headline(english(), report), headline);
    }
}

// The session of the walk on the bed: half the packets toward the server dropped on the way, no spike on a
// line that answers in well under a millisecond. The section asks for attention. Its readiness has full
// latency and jitter bars and no graded bufferbloat, but the score takes the loss in, and the footer beside
// it names the loss rather than calling the score balanced.
TEST_F(GamingSurfaceTest, ASessionThatLostPingsIsNoAllClear)
{
    GamingSessionReport report = sessionReport();
    report.pingTimeline = pingPoints({ 0.102, 0.077, 0.087, 0.066, 0.09 });
    report.avgLatencyMs = 0.091;
    report.totalPacketLossPercent = 42.39;
    report.connectionGrade = QStringLiteral("F");
    report.servers = { sessionServer("udp", 27015, 5, 0.0692, { 0.053, 0.078, 0.072, 0.039, 0.104 }) };
    dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"),
        json::dump(Json { { "sessionHistory", Json::array({ report.toJson() }) } }));
    start();
    show();
    EXPECT_EQ(status().status, SurfaceStatus::needsAttention);
    EXPECT_EQ(status().label, english().overviewStatusNeedsAttention());
    EXPECT_EQ(text("gaming-headline"), QStringLiteral("42% of the pings to the internet were lost this session."));

    const std::optional<NetworkHealthScore> score = _sessionReadiness(report, QuickStats {});
    ASSERT_TRUE(score);
    GamingSessionReport lossless = report;
    lossless.totalPacketLossPercent = 0.0;
    ASSERT_LT(score->score, _sessionReadiness(lossless, QuickStats {})->score);
    EXPECT_EQ(text("gaming-readiness-score"), QString::number(score->score));
    EXPECT_EQ(cellIn("gaming-readiness-latency", "value"), QStringLiteral("100%"));
    EXPECT_EQ(cellIn("gaming-readiness-jitter", "value"), QStringLiteral("100%"));
    EXPECT_EQ(cellIn("gaming-readiness-bufferbloat", "value"), QStringLiteral("—"));
    EXPECT_EQ(text("gaming-readiness-footer"), QStringLiteral("Packet loss is holding this score down."));
    test::grabPng(screen.get(), QStringLiteral("gaming_section_readiness_after_lossy_session"));
}

TEST_F(GamingSurfaceTest, AfterASessionTheReadinessIsThatSessionsOrSaysThereIsNone)
{
    kit.makeHopProbe = [] {
        auto probe = std::make_shared<test::ScriptedTosProbe>();
        probe->answer = [](const test::ScriptedTosProbe::Call &call) {
            if (call.ttl == 0 && call.target == QLatin1String("8.8.8.8"))
                return HopReply::timedOut();
            return test::echoed(call.target, 9.0);
        };
        return probe;
    };
    storeResult();
    start();
    ASSERT_TRUE(controller->connectionTest().healthScore());
    show();
    EXPECT_EQ(text("gaming-readiness-score"), QString::number(controller->connectionTest().healthScore()->score));

    runGame();
    ASSERT_TRUE(test::spinUntil([&] { return features.gaming->isSessionActive(); }));
    ASSERT_TRUE(test::spinUntil(
        [&] { return features.gaming->liveBaselineTimeline().isEmpty() && controller->pingMonitor().lastSample(); }));
    clock.advanceSeconds(10 * 60);
    quitGame();
    ASSERT_TRUE(test::spinUntil([&] { return !features.gaming->isSessionActive(); }));
    test::drainBackgroundWork();
    test::settle();
    ASSERT_TRUE(features.gaming->lastSessionReport());
    EXPECT_EQ(features.gaming->lastSessionReport()->totalPacketLossPercent, 100.0);
    EXPECT_TRUE(shown("gaming-readiness"));
    EXPECT_EQ(text("gaming-readiness-score"), QStringLiteral("—"));
    for (const char *part : { "gaming-readiness-latency", "gaming-readiness-jitter", "gaming-readiness-bufferbloat" })
        EXPECT_EQ(cellIn(QString::fromLatin1(part), "value"), QStringLiteral("—")) << part;
    EXPECT_EQ(text("gaming-readiness-footer"),
        QStringLiteral("No reading from this session: every ping to the internet was lost."));
    test::grabPng(screen.get(), QStringLiteral("gaming_section_readiness_after_silent_session"));
}

TEST_F(GamingSurfaceTest, AnalyzesTheShownSessionAndShowsTheAnswerWithIt)
{
    start();
    show();
    runGame();
    ASSERT_TRUE(test::spinUntil([&] { return features.gaming->liveBaselineTimeline().size() >= 2; }));
    clock.advanceSeconds(600);
    quitGame();
    ASSERT_TRUE(test::spinUntil([&] { return !features.gaming->isSessionActive(); }));
    test::drainBackgroundWork();
    test::settle();

    service.answer("POST", CrashAnalysisApiClient::path, [](const test::HttpRequest &) {
        test::HttpResponse response = test::HttpResponse::json(200,
            Json { { "rootCause", "Wi-Fi interference at the moments of the spikes" }, { "confidence", "high" },
                { "evidence", Json::array({ "Loss rose to 4% twice" }) },
                { "recommendations", Json::array({ "Use a cable", "Move the router" }) } });
        response.delayBeforeHead = 300ms;
        return response;
    });
    ASSERT_TRUE(analyzeButton()->isEnabled());
    test::click(analyzeButton());
    ASSERT_TRUE(test::spinUntil([&] { return !analyzeButton()->isEnabled(); }));
    EXPECT_EQ(analyzeButton()->labelView()->text(), QStringLiteral("Analyzing…"));
    ASSERT_TRUE(test::spinUntil([&] {
        test::settle();
        return shown("gaming-analysis");
    }));
    EXPECT_TRUE(analyzeButton()->isEnabled());
    EXPECT_EQ(analyzeButton()->labelView()->text(), QStringLiteral("Analyze this session"));
    EXPECT_EQ(text("gaming-analysis-title"), QStringLiteral("AI VERDICT"));
    EXPECT_EQ(text("gaming-analysis-meta"), QStringLiteral("LATEST ANALYSIS · HIGH CONFIDENCE"));
    EXPECT_EQ(text("gaming-analysis-cause"), QStringLiteral("Wi-Fi interference at the moments of the spikes"));
    EXPECT_EQ(text("gaming-analysis-evidence"), QStringLiteral("· Loss rose to 4% twice"));
    EXPECT_EQ(text("gaming-analysis-steps"), QStringLiteral("· Use a cable\n· Move the router"));
    test::grabPng(screen.get(), QStringLiteral("gaming_section_analysis"));

    // A refusal shows through the controller's error; the answer stays with its session.
    service.answer("POST", CrashAnalysisApiClient::path, [](const test::HttpRequest &) {
        return test::HttpResponse::text(429, R"({"error":"Slow down"})", "application/json");
    });
    test::click(analyzeButton());
    ASSERT_TRUE(
        test::spinUntil([&] { return controller->lastError().has_value() && !features.gaming->isAnalyzingCrash(); }));
    test::settle();
    EXPECT_TRUE(shown("gaming-analysis"));

    // A later session is shown without the answer, which is not about it.
    clock.advanceSeconds(60);
    runGame();
    ASSERT_TRUE(test::spinUntil([&] { return features.gaming->isSessionActive(); }));
    ASSERT_TRUE(test::spinUntil([&] { return features.gaming->liveBaselineTimeline().size() >= 2; }));
    quitGame();
    ASSERT_TRUE(test::spinUntil([&] { return !features.gaming->isSessionActive(); }));
    test::drainBackgroundWork();
    test::settle();
    EXPECT_FALSE(shown("gaming-analysis"));
}

TEST_F(GamingSurfaceTest, EveryGoToDuringAGameScrollsToTheSwitches)
{
    for (const bool reduceMotion : { false, true }) {
        SCOPED_TRACE(reduceMotion ? "at once" : "over 220 ms");
        start();
        features.preferences->setReduceMotion(reduceMotion);
        const auto target = std::make_shared<const DesktopTarget>(
            DesktopTarget { DesktopSection::gaming, DesktopPanel::gamingDuringGame });
        GamingSurface &gaming = show(QSize(1000, 700), target);
        auto *body = surface->findChild<SurfaceBody *>();
        ASSERT_NE(body, nullptr);
        QScrollBar *bar = body->verticalScrollBar();
        ASSERT_GT(bar->maximum(), 0) << "the window is short enough to scroll";
        QWidget *block = view("gaming-during-game-block");
        const auto expected = [&] {
            const int top = block->mapTo(body->widget(), QPoint(0, 0)).y();
            return std::clamp(top - int(body->viewport()->height() * 0.1), bar->minimum(), bar->maximum());
        };
        ASSERT_TRUE(test::spinUntil([&] { return gaming.landings() == 1; }));
        ASSERT_TRUE(test::spinUntil([&] { return bar->value() == expected(); }));

        // The same panel again, as a new object: it lands again, also after the user scrolled away.
        bar->setValue(0);
        const auto again = std::make_shared<const DesktopTarget>(*target);
        gaming.setTarget(again);
        ASSERT_TRUE(test::spinUntil([&] { return gaming.landings() == 2; }));
        ASSERT_TRUE(test::spinUntil([&] { return bar->value() == expected(); }));
        // The same object once more is no new request.
        bar->setValue(0);
        gaming.setTarget(again);
        test::spinFor(300ms);
        EXPECT_EQ(gaming.landings(), 2);
        EXPECT_EQ(bar->value(), 0);

        // "Turn on below" lands on the discovery switch and gives it the focus.
        test::click(test::findByKey<SecondaryAction>(screen.get(), "gaming-servers-turn-on")->button());
        ASSERT_TRUE(test::spinUntil([&] { return gaming.landings() == 3; }));
        ASSERT_TRUE(test::spinUntil([&] { return view("gaming-server-discovery")->hasFocus(); }));
        EXPECT_EQ(bar->value(), expected());
        screen.reset();
        controller.reset();
        test::drainBackgroundWork();
    }
}

TEST_F(GamingSurfaceTest, TheSwitchesShowAndChangeTheControllersValues)
{
    // A simulated Mac, where the power-plan switch is offered.
    kit.host = HostPlatform::macos();
    start();
    show();
    auto *discovery = test::findByKey<ToggleWithConsequence>(screen.get(), "gaming-server-discovery");
    EXPECT_FALSE(discovery->isChecked());
    test::click(discovery);
    ASSERT_TRUE(
        test::spinUntil([&] { return features.gaming->gameEndpointConsent() == GameEndpointConsent::granted; }));
    test::settle();
    EXPECT_TRUE(discovery->isChecked());
    EXPECT_TRUE(dirs.readSupportFile(QStringLiteral("game-endpoint-consent.json")).contains("granted"));
    EXPECT_EQ(text("gaming-servers-sentence"), QStringLiteral("Not measured yet.")) << "on, and nothing measured";
    test::click(discovery);
    ASSERT_TRUE(test::spinUntil([&] { return features.gaming->gameEndpointConsent() == GameEndpointConsent::denied; }));

    auto *power = test::findByKey<ToggleWithConsequence>(screen.get(), "gaming-power-plan");
    test::click(power);
    ASSERT_TRUE(test::spinUntil([&] { return controller->persisted().autoPowerPlan; }));
    test::settle();
    EXPECT_TRUE(power->isChecked());

    auto *boost = test::findByKey<ToggleWithConsequence>(screen.get(), "gaming-auto-boost");
    EXPECT_EQ(boost->isChecked(), features.optimization->boost().settings().autoBoost);
    EXPECT_FALSE(boost->isEnabled());
    test::click(boost);
    EXPECT_FALSE(boost->isChecked()) << "nothing to switch on this platform";
    EXPECT_FALSE(features.optimization->boost().settings().autoBoost);
}

// On Linux the switches that nothing here reads say so in the user's language and name the system (a Mac
// keeps its texts, and its power-plan switch, as the tests above on a simulated Mac show): Auto-Boost and
// the power plan are shown unavailable, and a press changes nothing.
TEST_F(GamingSurfaceTest, TheSwitchesThatDoNothingHereAreUnavailableAndSayWhy)
{
    language = QStringLiteral("de");
    start();
    show(QSize(760, 900));
    auto *boost = test::findByKey<ToggleWithConsequence>(screen.get(), "gaming-auto-boost");
    auto *power = test::findByKey<ToggleWithConsequence>(screen.get(), "gaming-power-plan");
    ASSERT_NE(boost, nullptr);
    ASSERT_NE(power, nullptr);
    EXPECT_EQ(boost->consequenceView()->text(),
        QString::fromUtf8("Unter Linux nicht verfügbar: Ein Boost hat hier keine Systemeinstellungen, die er ändern "
                          "könnte."));
    EXPECT_EQ(power->labelView()->text(), QString::fromUtf8("Energiesparplan wechseln"));
    EXPECT_EQ(power->consequenceView()->text(),
        QString::fromUtf8(
            "Unter Linux nicht verfügbar: Lagwarden ändert auf diesem System keine Energieeinstellungen."));
    EXPECT_FALSE(boost->isEnabled());
    EXPECT_FALSE(power->isEnabled());
    test::click(power);
    test::drainBackgroundWork();
    EXPECT_FALSE(controller->persisted().autoPowerPlan);
    EXPECT_FALSE(power->isChecked());
    for (const TextView *view : screen->findChildren<TextView *>()) {
        if (view->isVisibleTo(screen.get())) {
            EXPECT_FALSE(view->text().contains(QLatin1String("Windows"))) << view->text().toStdString();
        }
    }
    test::grabPng(screen.get(), QStringLiteral("gaming_switches_linux_de"));
}

TEST_F(GamingSurfaceTest, SaysWhenTheServerDiscoveryChoiceCouldNotBeSaved)
{
    start();
    show();
    // A consent file nothing may replace: the choice cannot be written.
    const test::ImmutableFile locked(dirs.directories().supportFile(QStringLiteral("game-endpoint-consent.json")));
    ASSERT_TRUE(locked.immutable());
    auto *discovery = test::findByKey<ToggleWithConsequence>(screen.get(), "gaming-server-discovery");
    test::click(discovery);
    MessageBar *bar = MessageBar::of(surface);
    ASSERT_TRUE(test::spinUntil([&] { return bar->isShowing(); }));
    EXPECT_EQ(bar->text(),
        QStringLiteral("This choice could not be saved, so Lagwarden does not read the game's connections."));
    test::settle();
    EXPECT_FALSE(discovery->isChecked());
    EXPECT_EQ(features.gaming->gameEndpointConsent(), GameEndpointConsent::undecided);
}

TEST_F(GamingSurfaceTest, SwitchingThePowerPlanLeavesTheControllersGuardsSound)
{
    // A simulated Mac, where the power-plan switch is offered.
    kit.host = HostPlatform::macos();
    start();
    show();
    // Every guard on the controller must still tell, once it is gone, that it is gone: a switch that
    // released one guard too many would free the guards' shared record while this one still reads it.
    const QPointer<AppController> watch(controller.get());
    auto *power = test::findByKey<ToggleWithConsequence>(screen.get(), "gaming-power-plan");
    for (int i = 0; i < 2; ++i) {
        test::click(power);
        test::drainBackgroundWork();
    }
    EXPECT_FALSE(controller->persisted().autoPowerPlan);
    screen.reset();
    test::drainBackgroundWork();
    controller.reset();
    EXPECT_TRUE(watch.isNull());
}

TEST_F(GamingSurfaceTest, ListsTheFirstFourBandwidthHeavyAppsInThePauseBlock)
{
    start();
    show();
    EXPECT_EQ(text("gaming-pause-none"), QStringLiteral("None of the usual sync or update apps are open right now."));
    kit.processes->answer(test::FakeListing::of({ { "Dropbox", 1 }, { "slack", 2 }, { "OneDrive", 3 },
        { "steamwebhelper", 4 }, { "Teams", 5 }, { "GoogleDriveFS", 6 } }));
    test::waitFor(features.deviceCare->loadRunningBandwidthApps());
    test::settle();
    ASSERT_EQ(features.deviceCare->runningBandwidthApps().size(), 6);
    const QStringList names { "OneDrive", "Dropbox", "Google Drive", "Microsoft Teams" };
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(cellIn(QStringLiteral("gaming-pause-app-%1").arg(i), "name"), names[i]);
    EXPECT_FALSE(shown("gaming-pause-app-4"));
    EXPECT_FALSE(shown("gaming-pause-none"));
    EXPECT_FALSE(test::findByKey(screen.get(), "gaming-pause-toggle")->isEnabled());
}

// "Save as evidence" under a stored session writes the evidence report of the tests into the downloads
// folder and says so on the gaming screen, in its language, at both sizes; it no longer leaves for Watch
// with nothing saved.
class GamingSurfaceInGerman : public GamingSurfaceTest, public ::testing::WithParamInterface<QSize> { };

TEST_P(GamingSurfaceInGerman, SaveAsEvidenceWritesTheReportAndSaysWhere)
{
    Json state;
    state["runTestOnLaunch"] = false;
    state["sessionHistory"] = Json::array({ sessionReport().toJson() });
    dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), QByteArray::fromStdString(state.dump()));
    storeResult();
    start();
    language = QStringLiteral("de");
    show(GetParam());
    test::settle();
    ASSERT_TRUE(shown("gaming-save-evidence"));
    const QString folder = dirs.directories().downloads();
    test::click(test::findByKey<SecondaryAction>(screen.get(), "gaming-save-evidence")->button());
    const QString said = test::messageShown(screen.get());
    const QStringList written = QDir(folder).entryList(QDir::Files);
    ASSERT_EQ(written.size(), 3) << written.join(' ').toStdString();
    const AppLocalizations german = appStringsFor(AppLocale::fromName("de"), {});
    EXPECT_EQ(said,
        german.reportsExportSaved(QFileInfo(written.front()).completeBaseName(), QDir::toNativeSeparators(folder)));
    EXPECT_TRUE(selected.isEmpty());
    test::grabPng(
        screen.get(), QStringLiteral("gaming_save_evidence_de_%1x%2").arg(GetParam().width()).arg(GetParam().height()));
}

INSTANTIATE_TEST_SUITE_P(BothSizes, GamingSurfaceInGerman, ::testing::Values(QSize(760, 640), QSize(1440, 900)));

} // namespace
} // namespace lagwarden
