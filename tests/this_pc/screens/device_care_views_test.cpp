#include "ui/desktop/this_pc/memory_surface.h"
#include "ui/desktop/this_pc/performance_surface.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "channels/messenger.h"
#include "host/main_window.h"
#include "l10n/app_strings.h"
#include "l10n/generated/app_localizations.h"
#include "models/this_pc/storage_insight.h"
#include "services/platform/desktop_system_counters.h"
#include "services/this_pc/memory_monitor.h"
#include "services/this_pc/memory_reader.h"
#include "state/app_controller.h"
#include "state/this_pc/device_care_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/kernel_files.h"
#include "support/screen_test_kit.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "ui/design_system/charts/timeline_chart.h"
#include "ui/design_system/controls/action_button.h"
#include "ui/design_system/text/text_view.h"
#include "ui/design_system/theme/icon_view.h"
#include "ui/desktop/home/home_surface.h"
#include "ui/desktop/this_pc/device_care_surface.h"
#include "ui/runtime/message_bar.h"
#include "ui/runtime/paint_timing_filter.h"
#include "ui/runtime/view_claim.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;
using test::findByKey;

const QString emDash = QStringLiteral("\u2014");

// The memory monitor of the program over a stand-in for the kernel's files: the real Linux reader reads
// what the test writes there.
class MemoryViews : public ::testing::Test {
protected:
    MemoryViews()
    {
        AppLifecycle::application().setState(Qt::ApplicationActive);
        writeKernel(Pressure::normal, {});
        monitor = std::make_unique<MemoryMonitor>(
            std::make_unique<LinuxMemoryReader>(proc.root(), 4096, clock),
            [this]() -> QCoro::Task<bool> { co_return opens++ < 0; }, clock, std::chrono::hours(1));
        reading = monitor.get();
        window = std::make_unique<QWidget>();
        window->setLayout(new QVBoxLayout);
        window->layout()->setContentsMargins(0, 0, 0, 0);
    }

    enum class Pressure { normal, elevated, critical };
    // The kernel's figures: 16 GiB of memory, 1 GiB of swap in use, `swapOutPages` written out so far, the
    // pressure, and processes of (pid, resident pages, executable).
    void writeKernel(
        Pressure pressure, const QList<std::tuple<int, qint64, QString>> &processes, qint64 swapOutPages = 100)
    {
        proc.write(QStringLiteral("meminfo"),
            "MemTotal:       16777216 kB\nSwapTotal:       2097152 kB\nSwapFree:        1048576 kB\n");
        proc.write(QStringLiteral("vmstat"), "pswpout " + QByteArray::number(swapOutPages) + "\n");
        const QByteArray some = pressure == Pressure::normal ? "1.00" : "30.00";
        const QByteArray full = pressure == Pressure::critical ? "15.00" : "0.00";
        proc.write(QStringLiteral("pressure/memory"),
            "some avg10=" + some + " avg60=0 avg300=0 total=1\nfull avg10=" + full + " avg60=0 avg300=0 total=1\n");
        for (const int pid : written)
            proc.writeProcess(pid, "ended", 0);
        for (const auto &[pid, pages, exe] : processes) {
            proc.writeProcess(pid, exe.section(QLatin1Char('/'), -1).toUtf8().left(15), pages);
            proc.write(QString::number(pid) + QStringLiteral("/cmdline"), exe.toUtf8() + '\0');
            written.append(pid);
        }
    }

    void readAfter(std::chrono::seconds seconds)
    {
        clock.advanceSeconds(seconds.count());
        test::waitFor(reading->refresh());
        test::settle();
    }

    MemorySurface *showFull(QSize size = QSize(1100, 1400))
    {
        auto *view = new MemorySurface(monitor.get(), {}, window.get());
        window->layout()->addWidget(view);
        test::showAt(window.get(), size);
        return view;
    }

    QString text(const QString &key) const
    {
        auto *view = findByKey<TextView>(window.get(), key);
        EXPECT_NE(view, nullptr) << key.toStdString();
        return view ? view->text() : QString();
    }
    bool shown(const QString &key) const { return test::isShownIn(window.get(), key); }
    ActionButton *button(const QString &key) const
    {
        auto *view = findByKey<ActionButton>(window.get(), key);
        EXPECT_NE(view, nullptr) << key.toStdString();
        return view;
    }

    test::FakeClock clock;
    test::KernelFiles proc;
    QList<int> written;
    int opens = 0;
    std::unique_ptr<MemoryMonitor> monitor;
    MemoryMonitor *reading = nullptr; // the monitor, also once a controller holds it
    std::unique_ptr<QWidget> window;
};

TEST_F(MemoryViews, BeforeTheFirstReadingNothingIsClaimedAsMeasured)
{
    AppLifecycle::application().setState(Qt::ApplicationInactive); // no claim, so no reading yet
    MemorySurface *view = showFull();
    const AppLocalizations s = appStrings(view);
    EXPECT_FALSE(view->holdsClaim());
    EXPECT_EQ(text(QStringLiteral("memory-pressure")), s.memoryUnknown());
    EXPECT_FALSE(shown(QStringLiteral("memory-updated")));
    EXPECT_FALSE(button(QStringLiteral("memory-baseline"))->isEnabled());
    EXPECT_TRUE(button(QStringLiteral("memory-refresh"))->isEnabled());
    for (const char *key : { "memory-physical", "memory-compressed", "memory-swap", "memory-swap-rate" })
        EXPECT_EQ(text(QString::fromLatin1(key) + QStringLiteral("-value")), emDash) << key;
    EXPECT_EQ(text(QStringLiteral("memory-advice")), s.memoryUnknownAdvice());
    EXPECT_FALSE(shown(QStringLiteral("memory-timeline-bar-0")));
    EXPECT_TRUE(shown(QStringLiteral("memory-processes-unknown")));
    EXPECT_FALSE(shown(QStringLiteral("memory-sustained")));
    EXPECT_FALSE(shown(QStringLiteral("memory-baseline-set")));
    test::grabPng(window.get(), QStringLiteral("memory-view-empty"));
}

TEST_F(MemoryViews, ShowsTheReadingsThePressureAndTheGrowthSinceTheBaseline)
{
    writeKernel(Pressure::elevated,
        { { 10, 2560, QStringLiteral("/opt/editor/bin/editor") }, { 11, 512, QStringLiteral("/usr/bin/browser") },
            { 12, 256, QStringLiteral("/usr/bin/shrinking") } });
    MemorySurface *view = showFull();
    const AppLocalizations s = appStrings(view);
    ASSERT_TRUE(view->holdsClaim());
    EXPECT_EQ(monitor->claimCount(), 1);
    ASSERT_EQ(monitor->history().size(), 1); // the claim's reading at once
    test::settle();
    EXPECT_EQ(text(QStringLiteral("memory-pressure")), s.memoryElevated());
    EXPECT_EQ(text(QStringLiteral("memory-updated")),
        s.memoryUpdated() + QStringLiteral(": ") + clock.now().toDateTimeLocal().toString(QStringLiteral("HH:mm")));
    EXPECT_EQ(text(QStringLiteral("memory-physical-value")), QStringLiteral("16.0 GB"));
    EXPECT_EQ(text(QStringLiteral("memory-compressed-value")), emDash); // Linux has no compressor
    EXPECT_EQ(text(QStringLiteral("memory-swap-value")), QStringLiteral("1.0 GB"));
    EXPECT_EQ(text(QStringLiteral("memory-swap-rate-value")), emDash); // one reading only
    EXPECT_EQ(text(QStringLiteral("memory-advice")), s.memoryPressureAdvice());
    EXPECT_FALSE(shown(QStringLiteral("memory-processes-unknown")));
    EXPECT_EQ(text(QStringLiteral("memory-app-/opt/editor/bin/editor-name")), QStringLiteral("editor"));
    EXPECT_EQ(text(QStringLiteral("memory-app-/opt/editor/bin/editor-value")), QStringLiteral("10.0 MB"));
    EXPECT_FALSE(shown(QStringLiteral("memory-app-/opt/editor/bin/editor-growth")));

    // Three elevated readings over 10 s: sustained; the swap rate between the last two.
    writeKernel(Pressure::elevated,
        { { 10, 2560, QStringLiteral("/opt/editor/bin/editor") }, { 11, 512, QStringLiteral("/usr/bin/browser") },
            { 12, 256, QStringLiteral("/usr/bin/shrinking") } },
        1100);
    readAfter(5s);
    readAfter(5s);
    EXPECT_TRUE(shown(QStringLiteral("memory-sustained")));
    EXPECT_EQ(text(QStringLiteral("memory-sustained")), s.memorySustained());
    EXPECT_EQ(text(QStringLiteral("memory-swap-rate-value")), QStringLiteral("0 B")); // no change in the last 5 s

    test::click(button(QStringLiteral("memory-baseline")));
    ASSERT_TRUE(monitor->baseline());
    // The editor grows, the shrinking app shrinks, the browser stays, a new app appears; pressure critical.
    writeKernel(Pressure::critical,
        { { 10, 5120, QStringLiteral("/opt/editor/bin/editor") }, { 11, 512, QStringLiteral("/usr/bin/browser") },
            { 12, 128, QStringLiteral("/usr/bin/shrinking") }, { 13, 64, QStringLiteral("/usr/bin/newcomer") } },
        1100 + 5 * 25);
    readAfter(5s);
    EXPECT_EQ(text(QStringLiteral("memory-pressure")), s.memoryCritical());
    EXPECT_EQ(text(QStringLiteral("memory-swap-rate-value")), QStringLiteral("100 KB")); // 125 pages in 5 s
    EXPECT_EQ(text(QStringLiteral("memory-baseline-set")), s.memoryBaselineSet());
    EXPECT_EQ(text(QStringLiteral("memory-before-after")),
        s.memoryBeforeAfter() + QStringLiteral(": ") + s.memoryElevated() + QStringLiteral(" \u2192 ")
            + s.memoryCritical());
    EXPECT_EQ(text(QStringLiteral("memory-baseline-swap")), s.memorySwap() + QStringLiteral(": 1.0 GB \u2192 1.0 GB"));
    EXPECT_EQ(text(QStringLiteral("memory-baseline-compressed")),
        s.memoryCompressed() + QStringLiteral(": \u2014 \u2192 \u2014"));
    EXPECT_TRUE(shown(QStringLiteral("memory-growth-note")));
    EXPECT_EQ(text(QStringLiteral("memory-app-/opt/editor/bin/editor-growth")),
        s.memoryGrowth() + QStringLiteral(": +10.0 MB"));
    EXPECT_EQ(text(QStringLiteral("memory-app-/usr/bin/shrinking-growth")),
        s.memoryGrowth() + QStringLiteral(": \u2212512 KB"));
    EXPECT_EQ(text(QStringLiteral("memory-app-/usr/bin/browser-growth")), s.memoryGrowth() + QStringLiteral(": +0 B"));
    EXPECT_FALSE(shown(QStringLiteral("memory-app-/usr/bin/newcomer-growth")));
    EXPECT_TRUE(shown(QStringLiteral("memory-app-/usr/bin/newcomer")));
    test::grabPng(window.get(), QStringLiteral("memory-view-baseline"));

    // More than 20 s between the last two readings: no rate.
    readAfter(21s);
    EXPECT_EQ(text(QStringLiteral("memory-swap-rate-value")), emDash);
    EXPECT_FALSE(shown(QStringLiteral("memory-sustained"))); // the last three span 31 s
}

TEST_F(MemoryViews, TheTimelineShowsTheLatestSixtyReadings)
{
    MemorySurface *view = showFull();
    const AppLocalizations s = appStrings(view);
    for (int i = 0; i < 60; ++i) {
        // The 61st reading is the first elevated one.
        writeKernel(i == 59 ? Pressure::elevated : Pressure::normal, {});
        readAfter(5s);
    }
    ASSERT_EQ(monitor->history().size(), 60);
    EXPECT_TRUE(shown(QStringLiteral("memory-timeline-bar-59")));
    EXPECT_FALSE(shown(QStringLiteral("memory-timeline-bar-60")));
    QWidget *last = findByKey(window.get(), QStringLiteral("memory-timeline-bar-59"));
    EXPECT_EQ(last->size(), QSize(8, 26));
    EXPECT_EQ(last->toolTip(),
        monitor->history().last().at.toDateTimeLocal().toString(QStringLiteral("HH:mm")) + QStringLiteral(": ")
            + s.memoryElevated());
    EXPECT_EQ(last->accessibleName(), s.memoryElevated());
    test::grabPng(window.get(), QStringLiteral("memory-view-timeline"));
}

TEST_F(MemoryViews, AViewClaimsWhileShownAndTheApplicationIsResumed)
{
    auto *view = new MemorySurface(monitor.get(), {}, window.get());
    window->layout()->addWidget(view);
    EXPECT_FALSE(view->holdsClaim()); // not shown yet
    test::showAt(window.get(), QSize(900, 700));
    EXPECT_EQ(monitor->claimCount(), 1);
    EXPECT_TRUE(monitor->isSampling());
    const qsizetype readings = monitor->history().size();

    view->hide();
    EXPECT_EQ(monitor->claimCount(), 0);
    EXPECT_FALSE(monitor->isSampling());
    view->show();
    EXPECT_EQ(monitor->claimCount(), 1);

    // Away from the foreground the claim goes; back, a fresh reading is taken at once.
    for (const Qt::ApplicationState state :
        { Qt::ApplicationInactive, Qt::ApplicationHidden, Qt::ApplicationSuspended }) {
        AppLifecycle::application().setState(state);
        EXPECT_EQ(monitor->claimCount(), 0) << int(state);
        AppLifecycle::application().setState(Qt::ApplicationActive);
        EXPECT_EQ(monitor->claimCount(), 1) << int(state);
    }
    ASSERT_TRUE(test::spinUntil([&] { return monitor->history().size() > readings; }));

    // A second view holds a claim of its own; the banner holds one too, even while empty.
    MemorySurface::Options banner { true, [] {} };
    auto *second = new MemorySurface(monitor.get(), banner, window.get());
    window->layout()->addWidget(second);
    test::settle();
    EXPECT_EQ(monitor->claimCount(), 2);
    EXPECT_FALSE(findByKey(window.get(), QStringLiteral("home-memory-attention"))->isVisibleTo(window.get()));
    EXPECT_EQ(second->sizeHint().height(), 0);

    // Another monitor: the old one's claim is given back, one is taken on the new one.
    MemoryMonitor other(std::make_unique<LinuxMemoryReader>(proc.root(), 4096, clock), SystemMonitorOpener(), clock,
        std::chrono::hours(1));
    second->setMonitor(&other);
    EXPECT_EQ(monitor->claimCount(), 1);
    EXPECT_EQ(other.claimCount(), 1);
    second->setMonitor(&other);
    EXPECT_EQ(other.claimCount(), 1);
    delete second;
    EXPECT_EQ(other.claimCount(), 0);
    delete view;
    EXPECT_EQ(monitor->claimCount(), 0);
    EXPECT_FALSE(monitor->isSampling());
}

// Home's banner shows the pressure alone: its readings walk no process table. The memory view lists the
// largest apps: shown beside it, it reads them at once, and once it goes the readings leave them out again.
TEST_F(MemoryViews, HomesBannerReadsNoProcessAndTheMemoryViewReadsThemAtOnce)
{
    writeKernel(Pressure::elevated, { { 10, 2560, QStringLiteral("/opt/editor/bin/editor") } });
    auto table = std::make_shared<ProcessTableSampler>(proc.root(), clock);
    MemoryMonitor shared(
        std::make_unique<LinuxMemoryReader>(table, 4096, clock), SystemMonitorOpener(), clock, std::chrono::hours(1));
    auto *home = new MemorySurface(&shared, MemorySurface::Options { true, [] {} }, window.get());
    window->layout()->addWidget(home);
    test::showAt(window.get(), QSize(900, 700));
    ASSERT_EQ(shared.claimCount(), 1);
    ASSERT_TRUE(test::spinUntil([&] { return shared.history().size() == 1; }));
    reading = &shared;
    readAfter(5s);
    EXPECT_TRUE(shown(QStringLiteral("home-memory-attention")));
    EXPECT_EQ(table->recordsRead(), 0);
    ASSERT_TRUE(shared.latest());
    EXPECT_FALSE(shared.latest()->appsMeasured);

    auto *view = new MemorySurface(&shared, {}, window.get());
    window->layout()->addWidget(view);
    test::settle();
    ASSERT_EQ(shared.claimCount(), 2);
    ASSERT_TRUE(test::spinUntil([&] { return shared.history().size() == 3; }));
    test::settle();
    EXPECT_EQ(table->recordsRead(), 1);
    ASSERT_TRUE(shared.latest()->appsMeasured);
    EXPECT_EQ(shared.latest()->apps.value(0).key, QStringLiteral("/opt/editor/bin/editor"));
    EXPECT_TRUE(shown(QStringLiteral("memory-apps")));

    delete view;
    ASSERT_EQ(shared.claimCount(), 1);
    readAfter(5s);
    EXPECT_EQ(table->recordsRead(), 1);
    EXPECT_FALSE(shared.latest()->appsMeasured);
    delete home;
    reading = nullptr;
}

TEST_F(MemoryViews, ASystemMonitorThatCannotStartSaysSo)
{
    MemorySurface *view = showFull();
    test::click(button(QStringLiteral("memory-activity-monitor")));
    ASSERT_TRUE(test::spinUntil([&] { return opens == 1; }));
    test::settle();
    MessageBar *bar = MessageBar::of(view);
    ASSERT_TRUE(bar->isShowing());
    EXPECT_EQ(bar->text(), appStrings(view).memoryOpenFailed());
}

// Home's banner over a real controller that holds the test's monitor.
TEST_F(MemoryViews, HomesBannerShowsElevatedAndCriticalPressureAndOpensTheMemoryView)
{
    test::TempAppDirectories dirs;
    test::ControllerKit kit(dirs.directories(), clock);
    AppServices services = kit.services();
    MemoryMonitor *memory = monitor.get();
    services.deviceCare.memoryMonitor = std::move(monitor);
    test::FeatureControllers features;
    const std::unique_ptr<AppController> app = test::composeControllers(std::move(services), features);
    AppController &controller = *app;
    DeviceCareController &deviceCare = *features.deviceCare;
    ASSERT_TRUE(test::spinUntil([&] { return !controller.isLoading(); }));

    QList<DesktopSection> selected;
    HomeSurface::Options options;
    options.select = [&](DesktopSection section) { selected.append(section); };
    // Without the optimizer: nothing here hands a rise over to its boost checklist.
    auto *home = new HomeSurface(&controller.connectionTest(), features.preferences.get(), controller.measurements(),
        controller.clock(), nullptr, &deviceCare, nullptr, features.assistant.get(), options, window.get());
    window->layout()->addWidget(home);
    test::showAt(window.get(), QSize(1280, 900));
    const AppLocalizations s = appStrings(home);
    EXPECT_EQ(memory->claimCount(), 1); // while Home is shown, even with nothing to say
    EXPECT_FALSE(shown(QStringLiteral("home-memory-attention")));

    struct Case {
        Pressure pressure;
        QString label;
        QColor color;
    };
    const Case cases[]
        = { { Pressure::elevated, s.memoryElevated(), MemorySurface::pressureColor(MemoryPressure::elevated) },
              { Pressure::critical, s.memoryCritical(), MemorySurface::pressureColor(MemoryPressure::critical) },
              { Pressure::normal, QString(), QColor() } };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label.toStdString());
        writeKernel(c.pressure, {});
        readAfter(5s);
        if (c.label.isEmpty()) {
            EXPECT_FALSE(shown(QStringLiteral("home-memory-attention")));
            continue;
        }
        ASSERT_TRUE(shown(QStringLiteral("home-memory-attention")));
        EXPECT_EQ(
            text(QStringLiteral("home-memory-attention-text")), s.memoryTitle() + QStringLiteral(" · ") + c.label);
        auto *icon = findByKey<IconView>(window.get(), QStringLiteral("home-memory-attention-icon"));
        ASSERT_NE(icon, nullptr);
        EXPECT_EQ(icon->color(), c.color);
        EXPECT_EQ(button(QStringLiteral("home-memory-attention-review"))->labelView()->text(), s.memoryReview());
        test::grabPng(window.get(), QStringLiteral("home-memory-banner-") + c.label);
    }

    writeKernel(Pressure::critical, {});
    readAfter(5s);
    test::click(button(QStringLiteral("home-memory-attention-review")));
    EXPECT_TRUE(deviceCare.deviceCareMemorySelected);
    ASSERT_EQ(selected, QList<DesktopSection> { DesktopSection::thisPc });

    // What the section host then shows: This PC on its memory view, a claim of its own beside Home's.
    auto *thisPc = new DeviceCareSurface(features.preferences.get(), &deviceCare, nullptr,
        &controller.performanceMonitor(), controller.clock(), { {}, controller.hostPlatform(), {} }, window.get());
    window->layout()->addWidget(thisPc);
    test::settle();
    EXPECT_EQ(thisPc->chosen(), DeviceCareSurface::Segment::memory);
    ASSERT_NE(thisPc->memoryView(), nullptr);
    EXPECT_EQ(memory->claimCount(), 2);
    delete home;
    EXPECT_EQ(memory->claimCount(), 1);
    thisPc->choose(DeviceCareSurface::Segment::performance);
    test::settle();
    EXPECT_EQ(thisPc->memoryView(), nullptr);
    EXPECT_EQ(memory->claimCount(), 0);
    ASSERT_NE(thisPc->performanceView(), nullptr);
    EXPECT_EQ(controller.performanceMonitor().claimCount(), 1);
    delete thisPc;
    EXPECT_EQ(controller.performanceMonitor().claimCount(), 0);
}

// -- The processor-load view --

// The performance monitor over the host's real channel: the main window answers "sample" with this
// machine's counters.
class PerformanceViews : public ::testing::Test {
protected:
    PerformanceViews()
        : window(messenger.host())
        , counters(messenger.app())
    {
        AppLifecycle::application().setState(Qt::ApplicationActive);
        // Sampling runs only when the test asks; the standard recording outlasts the test and the extended one is
        // short.
        monitor = std::make_unique<PerformanceMonitor>(
            nullptr, nullptr, [this] { return readPerformanceCounters(counters); }, clock,
            PerformanceTimings { std::chrono::hours(1), 20s, 1500ms });
        window.appView()->setLayout(new QVBoxLayout);
        window.appView()->layout()->setContentsMargins(0, 0, 0, 0);
    }
    ~PerformanceViews() override { test::drainBackgroundWork(); }

    PerformanceSurface *show()
    {
        auto *view = new PerformanceSurface(monitor.get(), window.appView());
        window.appView()->layout()->addWidget(view);
        test::showAt(&window, QSize(1100, 900));
        return view;
    }
    void sample()
    {
        // The processor's ticks need a little time to move.
        test::spinFor(60ms);
        clock.advanceSeconds(5);
        test::waitFor(monitor->refresh());
        test::settle();
    }
    QString text(const QString &key) const
    {
        auto *view = findByKey<TextView>(&window, key);
        EXPECT_NE(view, nullptr) << key.toStdString();
        return view ? view->text() : QString();
    }
    ActionButton *button(const QString &key) const
    {
        auto *view = findByKey<ActionButton>(&window, key);
        EXPECT_NE(view, nullptr) << key.toStdString();
        return view;
    }

    test::FakeClock clock;
    Messenger messenger;
    MainWindow window;
    DesktopSystemCounters counters;
    std::unique_ptr<PerformanceMonitor> monitor;
};

TEST_F(PerformanceViews, BeforeTheFirstSampleEveryCardIsUnavailable)
{
    AppLifecycle::application().setState(Qt::ApplicationInactive);
    PerformanceSurface *view = show();
    const AppLocalizations s = appStrings(view);
    EXPECT_FALSE(view->isObserving());
    EXPECT_EQ(text(QStringLiteral("performance-status")), s.performanceEmpty());
    for (const char *key :
        { "performance-system-cpu", "performance-self-cpu", "performance-self-memory", "performance-frame" })
        EXPECT_EQ(text(QString::fromLatin1(key) + QStringLiteral("-value")), s.performanceUnavailable()) << key;
    EXPECT_FALSE(test::isShownIn(&window, QStringLiteral("performance-history-chart")));
    EXPECT_FALSE(button(QStringLiteral("performance-copy"))->isEnabled());
    EXPECT_FALSE(findByKey(&window, QStringLiteral("performance-recording-status"))->isVisibleTo(&window));
    test::grabPng(&window, QStringLiteral("performance-view-empty"));
}

TEST_F(PerformanceViews, ShowsTheHostsCountersAndRecordsLocally)
{
    PerformanceSurface *view = show();
    const AppLocalizations s = appStrings(view);
    ASSERT_TRUE(view->isObserving());
    EXPECT_EQ(monitor->claimCount(), 1);
    ASSERT_TRUE(test::spinUntil([&] { return monitor->latest().has_value(); }));
    test::settle();
    // The first sample has nothing to compare against: no processor shares yet.
    EXPECT_EQ(text(QStringLiteral("performance-system-cpu-value")), s.performanceUnavailable());
    EXPECT_TRUE(text(QStringLiteral("performance-self-memory-value")).endsWith(QStringLiteral(" MB")));
    sample();
    const PerformanceSample latest = *monitor->latest();
    ASSERT_TRUE(latest.values.contains("systemCpuPercent")) << latest.values.dump();
    EXPECT_EQ(text(QStringLiteral("performance-status")),
        s.performanceLastSample() + QStringLiteral(": ") + PerformanceSurface::sampleTimeText(latest.time));
    EXPECT_EQ(text(QStringLiteral("performance-system-cpu-value")),
        *PerformanceSurface::cardValue(latest, "systemCpuPercent", 1, QStringLiteral("%")));
    EXPECT_TRUE(text(QStringLiteral("performance-self-cpu-value")).endsWith(QStringLiteral(" %")));
    // No frame source here: only the interface's card is unavailable.
    EXPECT_EQ(text(QStringLiteral("performance-frame-value")), s.performanceUnavailable());
    EXPECT_TRUE(findByKey(&window, QStringLiteral("performance-history-chart"))->isVisibleTo(&window));
    test::grabPng(&window, QStringLiteral("performance-view-live"));

    // A standard recording: Stop in place of Record, the ten-minute one and the copy disabled.
    test::click(button(QStringLiteral("performance-record")));
    ASSERT_TRUE(monitor->isRecording());
    EXPECT_EQ(button(QStringLiteral("performance-record"))->labelView()->text(), s.performanceStop());
    EXPECT_FALSE(button(QStringLiteral("performance-record-extended"))->isEnabled());
    EXPECT_FALSE(button(QStringLiteral("performance-copy"))->isEnabled());
    EXPECT_EQ(text(QStringLiteral("performance-recording-status")), s.performanceRecording());
    sample();
    sample();
    sample();
    test::click(button(QStringLiteral("performance-record")));
    EXPECT_FALSE(monitor->isRecording());
    ASSERT_EQ(monitor->recording().size(), 3);
    EXPECT_EQ(text(QStringLiteral("performance-recording-status")), s.performanceRecorded());
    EXPECT_TRUE(button(QStringLiteral("performance-record-extended"))->isEnabled());
    ASSERT_TRUE(button(QStringLiteral("performance-copy"))->isEnabled());
    test::click(button(QStringLiteral("performance-copy")));
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_EQ(copied, performanceRecordingJson(monitor->recording()));
    EXPECT_TRUE(copied.startsWith(QStringLiteral("[\n  {\n    \"time\": \""))) << copied.toStdString();
    test::grabPng(&window, QStringLiteral("performance-view-recorded"));

    // The extended recording runs until its time is up.
    test::click(button(QStringLiteral("performance-record-extended")));
    EXPECT_TRUE(monitor->isExtendedRecording());
    EXPECT_FALSE(button(QStringLiteral("performance-record-extended"))->isEnabled());
    ASSERT_TRUE(test::spinUntil([&] { return !monitor->isRecording(); }));
    test::settle();
    EXPECT_TRUE(button(QStringLiteral("performance-record-extended"))->isEnabled());
}

// Memory reads in the Memory view's unit, drawn as a line like the other charts, with local times of day.
TEST_F(PerformanceViews, MemoryIsALineInTheMemoryViewsUnitAtLocalTimes)
{
    // Counters of the test's own, every one with the same resident size.
    auto fixed = std::make_unique<PerformanceMonitor>(
        nullptr, nullptr,
        []() -> QCoro::Task<QCborMap> {
            co_return QCborMap { { QStringLiteral("selfRssBytes"), 50 * 1048576 } };
        },
        clock, PerformanceTimings { std::chrono::hours(1), 20s, 1500ms });
    monitor = std::move(fixed);
    show();
    for (int i = 0; i < 4; ++i)
        sample();
    auto *chart = findByKey<TimelineChart>(&window, QStringLiteral("performance-history-chart"));
    ASSERT_NE(chart, nullptr);
    ASSERT_TRUE(chart->isVisibleTo(&window));
    EXPECT_EQ(chart->props().values, QList<double>(5, 50.0));
    EXPECT_EQ(chart->unit(), QStringLiteral("MB"));
    EXPECT_EQ(chart->props().axisLabels.size(), 2);
    // The grid of a flat line: three round steps above it.
    EXPECT_EQ(chart->ceiling(), 60);
    EXPECT_EQ(text(QStringLiteral("performance-self-memory-value")), QStringLiteral("50.0 MB"));
    EXPECT_EQ(formatBytes(50 * 1048576), QStringLiteral("50.0 MB")) << "the Memory view's unit";

    const Instant whole = *parseIsoInstant(QStringLiteral("2026-12-17T14:05:09.123"));
    EXPECT_EQ(PerformanceSurface::sampleTimeText(whole), QStringLiteral("14:05:09"));
    EXPECT_EQ(PerformanceSurface::sampleTimeText(whole.addMicroseconds(456)), QStringLiteral("14:05:09"));
}

TEST_F(PerformanceViews, AViewObservesWhileShownAndTheApplicationIsResumed)
{
    PerformanceSurface *view = show();
    EXPECT_EQ(monitor->claimCount(), 1);
    view->hide();
    EXPECT_EQ(monitor->claimCount(), 0);
    EXPECT_FALSE(monitor->isSampling());
    view->show();
    EXPECT_EQ(monitor->claimCount(), 1);
    AppLifecycle::application().setState(Qt::ApplicationInactive);
    EXPECT_EQ(monitor->claimCount(), 0);
    AppLifecycle::application().setState(Qt::ApplicationActive);
    EXPECT_EQ(monitor->claimCount(), 1);
    delete view;
    EXPECT_EQ(monitor->claimCount(), 0);
}

// -- Frame timings --

// A window whose paint takes at least `paintMs`.
class SlowPaint : public QWidget {
public:
    int paintMs = 4;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QElapsedTimer spent;
        spent.start();
        while (spent.elapsed() < paintMs) { }
    }
};

TEST(PaintTimingFilter, TimesEachPaintPassOfTheWindowWhileStarted)
{
    SlowPaint window;
    test::showAt(&window, QSize(300, 200));
    PaintTimingFilter filter(&window);
    QList<FrameTiming> frames;
    window.update();
    test::settle();
    EXPECT_TRUE(frames.isEmpty()); // not started

    filter.startFrameTimings([&](const QList<FrameTiming> &reported) { frames.append(reported); });
    window.update();
    ASSERT_TRUE(test::spinUntil([&] { return !frames.isEmpty(); }));
    EXPECT_EQ(frames.first().buildMs, 0.0);
    EXPECT_GE(frames.first().rasterMs, 4.0);
    // One pass per update, and the window still paints as before.
    const qsizetype reported = frames.size();
    window.repaint();
    EXPECT_EQ(frames.size(), reported + 1);

    filter.stopFrameTimings();
    window.update();
    test::settle();
    EXPECT_EQ(frames.size(), reported + 1);
}

} // namespace
} // namespace lagwarden
