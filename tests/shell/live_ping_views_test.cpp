#include <QMenu>
#include <QPaintEvent>
#include <QScreen>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "l10n/localization_scope.h"
#include "services/probes/ping_monitor_service.h"
#include "state/app_controller.h"
#include "state/settings/updates_controller.h"
#include "state/shell/shell_state.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/fake_command_runner.h"
#include "support/recording_telemetry.h"
#include "support/screen_test_kit.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "ui/design_system/charts/sparkline.h"
#include "ui/design_system/text/text_view.h"
#include "ui/desktop/desktop_navigation.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/desktop/shell/live_ping_strip.h"
#include "ui/desktop/shell/network_overlay_panel.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::FakeCommandResponse;
using test::findByKey;

FakeCommandResponse reply(double ms)
{
    return FakeCommandResponse::exits(
        0, QStringLiteral("64 bytes from 8.8.8.8: icmp_seq=1 ttl=116 time=%1 ms\n").arg(ms));
}

FakeCommandResponse lost()
{
    return FakeCommandResponse::exits(1, QStringLiteral("1 packets transmitted, 0 received, 100% packet loss\n"));
}

QString textOf(const QWidget *root, const char *key)
{
    const auto *view = findByKey<TextView>(root, QString::fromLatin1(key));
    return view ? view->text() : QStringLiteral("<missing>");
}

// The shell over a real controller whose ping monitor samples every few milliseconds on the scripted
// runner.
class LivePingViews : public ::testing::Test {
protected:
    // The shell in a window of `size` whose catalog is that of `language`.
    void start(QList<FakeCommandResponse> pings, const char *language = "en", QSize size = QSize(1280, 800))
    {
        kit.telemetry = &telemetry;
        kit.pingMonitorInterval = 10ms;
        kit.commands->scriptAnyArguments(QStringLiteral("ping"), std::move(pings));
        dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), R"({"reduceMotion": true})");
        controller = test::composeControllers(kit.services(), features);
        window = std::make_unique<QWidget>();
        (new LocalizationScope(window.get()))->setLocale(AppLocale::fromName(QString::fromLatin1(language)));
        auto *column = new QVBoxLayout(window.get());
        column->setContentsMargins(0, 0, 0, 0);
        shell = new DesktopShell(features.with(controller.get()), DesktopShell::ExitApp(), window.get());
        column->addWidget(shell);
        test::showAt(window.get(), size);
        ASSERT_TRUE(test::spinUntil([&] { return !controller->isLoading(); }));
        test::settle();
        strip = findByKey<LivePingStrip>(shell, QStringLiteral("live-ping-strip"));
        ASSERT_NE(strip, nullptr);
    }
    void TearDown() override
    {
        window.reset();
        controller.reset();
        test::drainBackgroundWork();
    }
    PingMonitorService &monitor() { return controller->pingMonitor(); }
    void select(DesktopSection section)
    {
        test::click(findByKey(shell.data(), railKey(section)));
        test::settle();
    }

    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::RecordingTelemetry telemetry;
    test::ControllerKit kit { dirs.directories(), clock };
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<QWidget> window;
    QPointer<DesktopShell> shell;
    LivePingStrip *strip = nullptr;
};

TEST_F(LivePingViews, TheStripAndTheOverlayShowTheSamplesWhileTheyAreShown)
{
    start({ reply(23.4), lost(), reply(25.6) });
    EXPECT_TRUE(monitor().owners().contains(QStringLiteral("live-ping-strip")));
    EXPECT_TRUE(monitor().isSampling());
    ASSERT_TRUE(test::spinUntil([&] { return strip->samples().size() >= 3; }));
    // The lost ping added nothing; the newest good one is shown with its sparkline.
    EXPECT_EQ(strip->samples().front(), 23.4);
    EXPECT_EQ(strip->samples().at(1), 25.6);
    EXPECT_EQ(textOf(strip, "live-ping-value"), QStringLiteral("26"));
    auto *sparkline = findByKey<Sparkline>(strip, QStringLiteral("live-ping-sparkline"));
    ASSERT_NE(sparkline, nullptr);
    EXPECT_TRUE(sparkline->isVisible());
    EXPECT_EQ(sparkline->width(), 132);
    EXPECT_EQ(sparkline->props().values, strip->samples());
    test::grabPng(shell.data(), QStringLiteral("live_ping_strip_samples"));

    features.shell->toggleOverlay();
    test::settle();
    QWidget *overlay = findByKey(shell.data(), QStringLiteral("network-overlay"));
    ASSERT_NE(overlay, nullptr);
    EXPECT_TRUE(monitor().owners().contains(QStringLiteral("network-overlay")));
    ASSERT_TRUE(test::spinUntil([&] { return textOf(overlay, "network-overlay-ping") == QStringLiteral("26ms"); }));
    test::grabPng(shell.data(), QStringLiteral("network_overlay_samples"));

    // Leaving the sections with the strip gives its tag back; the overlay keeps the monitor sampling.
    select(DesktopSection::settings);
    EXPECT_FALSE(monitor().owners().contains(QStringLiteral("live-ping-strip")));
    EXPECT_TRUE(monitor().isSampling());
    const auto calls = kit.commands->calls().size();
    ASSERT_TRUE(test::spinUntil([&] { return kit.commands->calls().size() > calls + 2; }));

    test::click(findByKey(overlay, QStringLiteral("network-overlay-close")));
    test::settle();
    EXPECT_TRUE(monitor().owners().isEmpty());
    EXPECT_FALSE(monitor().isSampling());

    // Back home: a new strip, fresh samples, starting from the monitor's last one.
    select(DesktopSection::home);
    strip = findByKey<LivePingStrip>(shell.data(), QStringLiteral("live-ping-strip"));
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(monitor().isSampling());
    EXPECT_TRUE(monitor().owners().contains(QStringLiteral("live-ping-strip")));
    ASSERT_TRUE(test::spinUntil([&] { return !strip->samples().empty(); }));
}

// The strip's views that receive a paint event while it is alive, and where every view of its window
// was painted, in the window's coordinates.
class StripPaints final : public QObject {
public:
    explicit StripPaints(QWidget *strip)
        : _strip(strip)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~StripPaints() override { QCoreApplication::instance()->removeEventFilter(this); }
    QList<const QWidget *> painted;
    QList<std::pair<const QWidget *, QRegion>> regions;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || !watched->isWidgetType())
            return false;
        auto *view = static_cast<QWidget *>(watched);
        if (_strip->isAncestorOf(view))
            painted.append(view);
        if (view->window() == _strip->window())
            regions.append({ view,
                static_cast<QPaintEvent *>(event)->region().translated(view->mapTo(view->window(), QPoint())) });
        return false;
    }

private:
    QWidget *_strip;
};

TEST_F(LivePingViews, ASampleRepaintsOnlyTheValueAndTheSparkline)
{
    // Every ping a whole millisecond apart from the one before, so that each one changes the value.
    QList<FakeCommandResponse> pings;
    for (int i = 0; i < 30; ++i)
        pings.append(reply(20 + i));
    start(pings);
    ASSERT_TRUE(test::spinUntil([&] { return !strip->samples().empty(); }));
    test::settle();
    auto *value = findByKey<TextView>(strip, QStringLiteral("live-ping-value"));
    auto *sparkline = findByKey<Sparkline>(strip, QStringLiteral("live-ping-sparkline"));
    ASSERT_NE(value, nullptr);
    ASSERT_NE(sparkline, nullptr);
    // The label, the unit and the arrow stay as they are from one sample to the next.
    QList<const QWidget *> still;
    for (const QWidget *view : strip->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (view != value && view != sparkline && !view->isAncestorOf(sparkline) && view != strip->targetMenu())
            still.append(view);
    ASSERT_EQ(still.size(), 3);

    const QString before = value->text();
    const std::size_t taken = strip->samples().size();
    const StripPaints paints(strip);
    ASSERT_TRUE(test::spinUntil([&] { return strip->samples().size() >= taken + 3; }));
    test::settle();
    EXPECT_NE(value->text(), before);
    EXPECT_TRUE(paints.painted.contains(value));
    EXPECT_TRUE(paints.painted.contains(sparkline));
    for (const QWidget *view : still)
        EXPECT_FALSE(paints.painted.contains(view)) << view->metaObject()->className();
    // The sparkline and the value paint the strip's surface under them: nothing beneath them (the
    // sparkline's box, the strip, the header and the views under that) repaints their rectangles for a
    // sample.
    for (const QWidget *changing : { static_cast<const QWidget *>(sparkline), static_cast<const QWidget *>(value) }) {
        const QRect area(changing->mapTo(changing->window(), QPoint()), changing->size());
        for (const auto &[view, region] : paints.regions)
            if (view != changing) {
                EXPECT_FALSE(region.intersects(area))
                    << changing->objectName().toStdString() << " under " << view->metaObject()->className() << " "
                    << view->objectName().toStdString();
            }
    }
}

TEST_F(LivePingViews, TheStripLetsTheMonitorRestWhileTheWindowIsHidden)
{
    start({ reply(23.4) });
    ASSERT_TRUE(test::spinUntil([&] { return !strip->samples().empty(); }));

    // Closed to the menu bar: nobody sees the readout, so nothing pings for it.
    window->hide();
    test::settle();
    EXPECT_FALSE(monitor().owners().contains(QStringLiteral("live-ping-strip")));
    EXPECT_FALSE(monitor().isSampling());
    EXPECT_TRUE(strip->samples().empty());

    // Shown again: the strip takes the monitor back and fills with fresh samples.
    window->show();
    test::settle();
    EXPECT_TRUE(monitor().owners().contains(QStringLiteral("live-ping-strip")));
    EXPECT_TRUE(monitor().isSampling());
    EXPECT_TRUE(test::spinUntil([&] { return !strip->samples().empty(); }));
}

TEST_F(LivePingViews, ChoosingTheOtherTargetEmptiesTheSparklineAndPingsIt)
{
    start({ reply(14) });
    ASSERT_TRUE(test::spinUntil([&] { return strip->samples().size() >= 2; }));
    QAction *cloudflare = nullptr;
    for (QAction *action : strip->targetMenu()->actions())
        if (action->objectName() == QStringLiteral("live-ping-target-1.1.1.1"))
            cloudflare = action;
    ASSERT_NE(cloudflare, nullptr);
    cloudflare->trigger();
    EXPECT_EQ(monitor().target(), QStringLiteral("1.1.1.1"));
    EXPECT_TRUE(strip->samples().empty());
    ASSERT_TRUE(test::spinUntil([&] { return !strip->samples().empty(); }));
    EXPECT_EQ(kit.commands->calls().last().arguments.last(), QStringLiteral("1.1.1.1"));
    ASSERT_TRUE(test::spinUntil([&] { return controller->livePingTarget() == QStringLiteral("1.1.1.1"); }));
    test::settle();
    EXPECT_TRUE(cloudflare->isChecked());
}

TEST_F(LivePingViews, WhenThePingCannotRunTheLiveValuesExpire)
{
    start({ reply(31), reply(32), FakeCommandResponse::unavailable() });
    features.shell->toggleOverlay();
    test::settle();
    QWidget *overlay = findByKey(shell.data(), QStringLiteral("network-overlay"));
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(test::spinUntil([&] { return !monitor().isSampling(); }));
    test::settle();
    // Nothing will renew them: neither view goes on showing the last round trip as if it were live.
    EXPECT_EQ(textOf(strip, "live-ping-value"), QStringLiteral("—"));
    EXPECT_FALSE(findByKey(strip, QStringLiteral("live-ping-sparkline"))->isVisible());
    EXPECT_EQ(strip->color(), livePingColor(std::nullopt, false));
    for (const char *key : { "network-overlay-ping", "network-overlay-jitter", "network-overlay-loss" })
        EXPECT_EQ(textOf(overlay, key), QStringLiteral("--")) << key;
    test::grabPng(shell.data(), QStringLiteral("live_ping_expired"));
    test::drainBackgroundWork();
    EXPECT_EQ(telemetry.eventCount(QLatin1String("ping_monitor.stopped")), 1);
}

// A target that does not answer: the strip says so, in the window's language, rather than a dash that
// reads as "not measured yet"; one lost ping among good ones is not "no answer".
class LivePingSilence : public LivePingViews, public ::testing::WithParamInterface<QSize> { };

TEST_P(LivePingSilence, TheStripSaysNoAnswerWhileNothingAnswers)
{
    start({ lost(), lost(), lost(), reply(21), lost(), reply(22), lost(), lost(), lost() }, "de", GetParam());
    const AppLocalizations german = appStringsFor(AppLocale::fromName("de"), {});
    ASSERT_TRUE(test::spinUntil([&] { return textOf(strip, "live-ping-value") == german.deskLivePingNoAnswer(); }));
    EXPECT_FALSE(findByKey(strip, QStringLiteral("live-ping-sparkline"))->isVisible());
    EXPECT_EQ(strip->latestMs(), std::nullopt);
    EXPECT_EQ(strip->color(), livePingColor(std::nullopt, false));
    // The answers, with a single loss between them that keeps the last good value.
    ASSERT_TRUE(test::spinUntil([&] { return strip->samples().size() >= 2; }));
    // Three losses in a row again: no answer, not the 22 ms of before.
    ASSERT_TRUE(test::spinUntil([&] { return kit.commands->calls().size() >= 12; }));
    test::settle();
    EXPECT_EQ(textOf(strip, "live-ping-value"), german.deskLivePingNoAnswer());
    EXPECT_EQ(strip->samples().back(), 22.0);
    EXPECT_FALSE(strip->accessibleName().isEmpty());
    test::grabPng(
        window.get(), QStringLiteral("live_ping_no_answer_de_%1x%2").arg(GetParam().width()).arg(GetParam().height()));
}

TEST(LivePingStripSamples, OneLostPingKeepsTheLastGoodValue)
{
    const auto commands = std::make_shared<test::FakeCommandRunner>();
    test::FakeClock clock;
    PingMonitorService monitor(commands, clock, std::chrono::hours(1));
    LivePingStrip strip;
    strip.setProps(LivePingStripProps { std::nullopt, false, monitor.target(), {}, &monitor });
    const QString noAnswer = appStringsFor(AppLocale::fromName("en"), {}).deskLivePingNoAnswer();
    emit monitor.sampled(PingDataPoint { Instant(), 0, false, 0, 100 });
    EXPECT_TRUE(strip.noAnswer());
    EXPECT_EQ(textOf(&strip, "live-ping-value"), noAnswer);
    emit monitor.sampled(PingDataPoint { Instant(), 30, true, 0, 50 });
    for (int lost = 1; lost < LivePingStrip::silentAfterLosses; ++lost) {
        emit monitor.sampled(PingDataPoint { Instant(), 0, false, 0, 50 });
        EXPECT_FALSE(strip.noAnswer()) << lost;
        EXPECT_EQ(textOf(&strip, "live-ping-value"), QStringLiteral("30")) << lost;
    }
    emit monitor.sampled(PingDataPoint { Instant(), 0, false, 0, 75 });
    EXPECT_TRUE(strip.noAnswer());
    EXPECT_EQ(textOf(&strip, "live-ping-value"), noAnswer);
    // A new target starts from nothing: no answer yet is not "no answer".
    monitor.setTarget(QStringLiteral("8.8.8.8"));
    EXPECT_FALSE(strip.noAnswer());
    EXPECT_EQ(textOf(&strip, "live-ping-value"), QStringLiteral("—"));
    strip.setProps({});
}

INSTANTIATE_TEST_SUITE_P(BothSizes, LivePingSilence, ::testing::Values(QSize(760, 640), QSize(1440, 900)));

PingDataPoint sample(double ms, double jitter = 0, double loss = 0)
{
    return PingDataPoint { Instant(), ms, ms > 0, jitter, loss };
}

TEST(LivePingStripSamples, KeepsTheSixtyNewestGoodRoundTrips)
{
    const auto commands = std::make_shared<test::FakeCommandRunner>();
    test::FakeClock clock;
    PingMonitorService monitor(commands, clock, std::chrono::hours(1));
    LivePingStrip strip;
    strip.setProps(LivePingStripProps { std::nullopt, false, monitor.target(), {}, &monitor });
    EXPECT_TRUE(monitor.owners().contains(QStringLiteral("live-ping-strip")));
    for (int i = 1; i <= 61; ++i) {
        emit monitor.sampled(sample(i));
        emit monitor.sampled(sample(0)); // lost: adds nothing
    }
    ASSERT_EQ(strip.samples().size(), 60u);
    EXPECT_EQ(strip.samples().front(), 2.0);
    EXPECT_EQ(strip.samples().back(), 61.0);
    EXPECT_EQ(strip.latestMs(), 61.0);
    // The header takes the monitor back when it hides the strip.
    strip.setProps({});
    EXPECT_TRUE(monitor.owners().isEmpty());
    EXPECT_TRUE(strip.samples().empty());
}

// A minute and a half of samples as the loopback and a real path give them (sub-millisecond decimals,
// whole milliseconds across the colour bands, lost pings and a silence), each repainting the strip in
// part: after every one, what the window's surface holds is, to the pixel, a paint of the whole window.
TEST(LivePingStripSamples, EverySampleShowsWhatAWholePaintShows)
{
    const auto commands = std::make_shared<test::FakeCommandRunner>();
    test::FakeClock clock;
    PingMonitorService monitor(commands, clock, std::chrono::hours(1));
    QWidget window;
    auto *row = new QVBoxLayout(&window);
    row->setContentsMargins(16, 12, 16, 12);
    auto *strip = new LivePingStrip(&window);
    row->addWidget(strip, 0, Qt::AlignLeft | Qt::AlignTop);
    strip->setProps(LivePingStripProps { std::nullopt, false, monitor.target(), {}, &monitor });
    test::showAt(&window, QSize(420, 64));
    for (int i = 0; i < 90; ++i) {
        SCOPED_TRACE(i);
        const double ms = i < 30 ? 0.04 + 0.01 * ((i * 7) % 5) // the loopback
            : i < 60             ? 12.0 + (i * 37) % 90 // good, fair and poor
                                 : 0.3 + 0.1 * (i % 4);
        const bool lost = (i % 13 == 5) || (i >= 70 && i < 74); // one now and then, then a silence
        emit monitor.sampled(lost ? PingDataPoint { Instant(), 0, false, 0, 50 } : sample(ms));
        test::settle();
        const QImage shown = window.screen()->grabWindow(window.winId()).toImage();
        const QImage painted = window.grab().toImage();
        ASSERT_EQ(shown.size(), painted.size());
        EXPECT_EQ(test::imageDifference(shown, painted).largest, 0)
            << "value " << textOf(strip, "live-ping-value").toStdString();
    }
    EXPECT_EQ(strip->samples().size(), 60u);
    strip->setProps({});
}

TEST(NetworkOverlayReading, ColoursEachValueByItsBands)
{
    const QColor red { 0xF44336 }, green { 0x4CAF50 }, yellow { 0xFFEB3B }, orange { 0xFF9800 };
    const QColor redA { 0xFF5252 }, greenA { 0x69F0AE }, yellowA { 0xFFFF00 }, orangeA { 0xFFAB40 };
    struct Case {
        const char *what;
        std::optional<PingDataPoint> sample;
        OverlayColors expected;
    };
    const Case cases[] = {
        { "no sample", std::nullopt, { red, redA, greenA, greenA } },
        { "a lost ping", sample(0, 0, 50), { red, redA, greenA, redA } },
        { "29.9 ms", sample(29.9, 4.9, 0), { green, greenA, greenA, greenA } },
        { "30 ms", sample(30, 5, 0.5), { yellow, yellowA, yellowA, yellowA } },
        { "80 ms", sample(80, 15, 1), { orange, orangeA, orangeA, orangeA } },
        { "149.9 ms", sample(149.9, 29.9, 2.9), { orange, orangeA, orangeA, orangeA } },
        { "150 ms", sample(150, 30, 3), { red, redA, redA, redA } },
        // Nothing answered in the window: its jitter is no reading, and its dash takes the labels' ink.
        { "every ping lost", sample(0, 0, 100), { red, redA, QColor(255, 255, 255, 138), redA } },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(overlayColors(c.sample), c.expected);
    }
}

TEST(NetworkOverlayReading, WritesPingJitterAndLoss)
{
    const auto commands = std::make_shared<test::FakeCommandRunner>();
    test::FakeClock clock;
    PingMonitorService monitor(commands, clock, std::chrono::hours(1));
    NetworkOverlayPanel panel(&monitor, {});
    emit monitor.sampled(PingDataPoint { Instant(), 23.5, true, 2.5, 5.0 });
    EXPECT_EQ(textOf(&panel, "network-overlay-ping"), QStringLiteral("24ms"));
    EXPECT_EQ(textOf(&panel, "network-overlay-jitter"), QStringLiteral("±3ms"));
    EXPECT_EQ(textOf(&panel, "network-overlay-loss"), QStringLiteral("5.0%"));
    EXPECT_EQ(panel.dotColor(), QColor(0x4CAF50));
    emit monitor.sampled(PingDataPoint { Instant(), 0, false, 2.5, 10.0 });
    EXPECT_EQ(textOf(&panel, "network-overlay-ping"), appStrings(&panel).vizPingFail());
    EXPECT_EQ(textOf(&panel, "network-overlay-jitter"), QStringLiteral("±3ms"));
    EXPECT_EQ(panel.dotColor(), QColor(0xF44336));
    // Nothing answered in the whole window: no jitter of it, where "±0ms" would read as a steady line.
    emit monitor.sampled(PingDataPoint { Instant(), 0, false, 0.0, 100.0 });
    EXPECT_EQ(textOf(&panel, "network-overlay-ping"), appStrings(&panel).vizPingFail());
    EXPECT_EQ(textOf(&panel, "network-overlay-jitter"), QStringLiteral("\u2014"));
    EXPECT_EQ(textOf(&panel, "network-overlay-loss"), QStringLiteral("100.0%"));
}

} // namespace
} // namespace lagwarden
