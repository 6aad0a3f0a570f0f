// investigate_monitoring_share [--seconds N] [--hops N] [--history N]
//
// The processor share of the investigate section while the path monitor watches a route of N hops
// (default 15) at one round a second, beside the same monitor with no screen, in the same run. The
// controller is the test kit's composition on the wall clock; its path monitor's probes answer at once
// (nothing leaves the process), so what the two differ by is the section: its refreshes, its repaints
// and its animations. Once the route is found, the run is given N seconds of rounds before its first
// (default 0, at most an hour), as a run watched that long holds them; then each half runs N seconds
// (default 60). Prints the processor time of both as a per cent of one core, their ratio, and the
// section's paint events per second; then the same for the whole window showing Home instead, which holds
// no investigate page while another section is shown. Offscreen platform; run on the release build, for 30 hops watched
// for an hour:
//   build/release/bin/investigate_monitoring_share --seconds 60 --hops 30 --history 3600

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <sys/resource.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include "../path_monitor/instant_path_probes.h"
#include "core/async.h"
#include "core/clock.h"
#include "models/investigate/path_run.h"
#include "services/investigate/path_monitor_service.h"
#include "services/investigate/path_run_store.h"
#include "services/platform/network_platform_adapter.h"
#include "services/probes/icmp_probe.h"
#include "state/app_controller.h"
#include "state/investigate/path_tools_controller.h"
#include "support/controller_kit.h"
#include "support/fake_command_runner.h"
#include "support/recording_telemetry.h"
#include "support/screen_test_kit.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"
#include "ui/design_system/theme/app_theme.h"
#include "ui/desktop/investigate/investigate_surface.h"
#include "ui/desktop/investigate/path_monitor_chart.h"
#include "ui/desktop/shell/desktop_shell.h"

namespace lagwarden {
namespace {

using namespace std::chrono_literals;

double processSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Counts the paint events of a widget and everything inside it, in all and by the painted widget's class
// and key.
class PaintCounter final : public QObject {
public:
    QWidget *root = nullptr;
    int paints = 0;
    std::map<QString, int> byWidget;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && root && watched->isWidgetType()
            && (watched == root || root->isAncestorOf(static_cast<QWidget *>(watched)))) {
            ++paints;
            const QString key
                = QString::fromLatin1(watched->metaObject()->className()) + QLatin1Char(' ') + watched->objectName();
            ++byWidget[key];
        }
        return false;
    }
};

struct Share {
    double cpuSeconds = 0;
    int paints = 0;
    std::map<QString, int> paintsByWidget;
    int samplesPerHop = 0;
    int chartPictures = 0; // the hop chart's pictures drawn while measured
    int wholeChartPictures = 0; // of those, drawn whole rather than at their edges
};

// Gives the active run `seconds` of rounds, one a second, before its first, as a real route answers: each
// hop and transport wobbling around its own level, every 97th probe lost; the run's start moves back to the
// first of them. The monitor owns the run and changes it in place; so does this, between two of its rounds,
// before the next one announces the change.
void fillHistory(const std::shared_ptr<const PathRun> &active, int seconds)
{
    const std::shared_ptr<PathRun> run = std::const_pointer_cast<PathRun>(active);
    const auto fill = [seconds](std::deque<HopSample> &samples, int level) {
        if (samples.empty())
            return;
        const Instant first = samples.front().at;
        for (int i = 1; i <= seconds; ++i) {
            const double ms = 2 + level * 3 + 4 * std::sin(i * 0.05 + level) + (i * 13 % 7) * 0.5;
            samples.push_front(
                { first.addSeconds(-i), (i + level) % 97 == 0 ? std::nullopt : std::optional<double>(ms) });
        }
    };
    for (HopSeries &series : run->hops)
        fill(series.samples, series.hop.ttl);
    for (ProtocolSeries &series : run->protocols)
        fill(series.samples, int(run->hops.size()));
    run->startedAt = run->startedAt.addSeconds(-seconds);
}

// What is on screen while measured: nothing, the investigate section alone, or the whole window on its
// first section (Home), which drops the investigate section's page while another is shown.
enum class Section { none, shown, elsewhere };

// One part: the monitor on a fresh controller, with or without the section, with `history` seconds of
// rounds before the first, measured for `seconds` after the route is found.
Share monitor(int hops, int seconds, int history, Section section)
{
    const test::TempAppDirectories dirs;
    const SystemClock clock;
    test::RecordingTelemetry telemetry;
    test::ControllerKit kit(dirs.directories(), clock);
    kit.telemetry = &telemetry;
    kit.commands->setUnscripted(test::FakeCommandResponse::unavailable());
    AppServices services = kit.services();
    PathMonitorSettings settings;
    settings.roundInterval = 1000ms;
    services.pathTools.pathMonitor = std::make_unique<PathMonitorService>(clock, kit.commands,
        NetworkPlatformAdapters::forTarget(), std::make_unique<FilePathRunStore>(dirs.directories(), clock),
        std::make_shared<bench::InstantHopProbe>(hops), std::make_shared<bench::InstantProtocolProbe>(),
        IcmpProbe::runningPlatform(), settings);
    Share share;
    {
        test::FeatureControllers features;
        const std::unique_ptr<AppController> owner = test::composeControllers(std::move(services), features);
        AppController &app = *owner;
        PathToolsController &tools = *features.pathTools;
        test::spinUntil([&] { return telemetry.eventCount(QLatin1String("app.initialized")) == 1; });
        std::unique_ptr<QWidget> screen;
        PaintCounter counter;
        if (section == Section::shown)
            screen = std::make_unique<InvestigateSurface>(
                &app.connectionTest(), features.preferences.get(), nullptr, &tools, features.account.get(),
                [](const DesktopTarget &) {}, QString());
        else if (section == Section::elsewhere)
            screen = std::make_unique<DesktopShell>(features.with(&app), DesktopShell::ExitApp());
        if (screen) {
            test::showAt(screen.get(), QSize(1300, 900));
            counter.root = screen.get();
            qApp->installEventFilter(&counter);
        }
        detach(tools.startPathMonitor(QStringLiteral("192.0.2.200")), QStringLiteral("path monitor start"));
        const bool found = test::spinUntil(
            [&] {
                const auto run = tools.activePathRun();
                return run && int(run->hops.size()) >= hops && !run->hops.front().samples.empty();
            },
            60s);
        if (!found)
            std::fprintf(stderr, "the monitor found no route of %d hops within a minute\n", hops);
        if (found && history > 0)
            fillHistory(tools.activePathRun(), history);
        const PathMonitorChart *chart
            = screen ? screen->findChild<PathMonitorChart *>(QStringLiteral("investigate-path-chart")) : nullptr;
        const int picturesBefore = chart ? chart->plotPaints() : 0;
        const int wholePicturesBefore = chart ? chart->wholePlotPaints() : 0;
        const double before = processSeconds();
        counter.paints = 0;
        counter.byWidget.clear();
        test::spinFor(std::chrono::seconds(seconds));
        share.cpuSeconds = processSeconds() - before;
        share.paints = counter.paints;
        share.paintsByWidget = counter.byWidget;
        if (chart) {
            share.chartPictures = chart->plotPaints() - picturesBefore;
            share.wholeChartPictures = chart->wholePlotPaints() - wholePicturesBefore;
        }
        if (const auto run = tools.activePathRun(); run && !run->hops.empty())
            share.samplesPerHop = int(run->hops.front().samples.size());
        qApp->removeEventFilter(&counter);
        detach(tools.stopPathMonitor(), QStringLiteral("path monitor stop"));
        test::spinFor(200ms);
    }
    test::drainBackgroundWork();
    return share;
}

} // namespace
} // namespace lagwarden

int main(int argc, char **argv)
{
    using namespace lagwarden;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    applyAppTheme(application, AppTheme::build());
    int seconds = 60;
    int hops = 15;
    int history = 0;
    const QStringList args = application.arguments().mid(1);
    for (int i = 0; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--hops"))
            hops = args[i + 1].toInt();
        else if (args[i] == QLatin1String("--history"))
            history = std::clamp(args[i + 1].toInt(), 0, int(HopSeries::rawSeconds));
    }
    const Share headless = monitor(hops, seconds, history, Section::none);
    const Share shown = monitor(hops, seconds, history, Section::shown);
    const Share elsewhere = monitor(hops, seconds, history, Section::elsewhere);
    const double headlessPercent = headless.cpuSeconds / seconds * 100;
    const double shownPercent = shown.cpuSeconds / seconds * 100;
    std::printf("%d hops at 1 Hz for %d s after %d s of rounds: headless monitor %.2f %% of a core, with the "
                "investigate section shown %.2f %% (ratio %.1f): the section's own %.2f %%; its paint events "
                "%.1f a second\n",
        hops, seconds, history, headlessPercent, shownPercent,
        headlessPercent > 0 ? shownPercent / headlessPercent : 0.0, shownPercent - headlessPercent,
        double(shown.paints) / seconds);
    const double elsewherePercent = elsewhere.cpuSeconds / seconds * 100;
    std::printf("the whole window on Home instead: %.2f %% (ratio %.1f): the window's own %.2f %%; its paint "
                "events %.1f a second\n",
        elsewherePercent, headlessPercent > 0 ? elsewherePercent / headlessPercent : 0.0,
        elsewherePercent - headlessPercent, double(elsewhere.paints) / seconds);
    std::printf("samples per hop at the end: %d headless, %d shown, %d elsewhere\n", headless.samplesPerHop,
        shown.samplesPerHop, elsewhere.samplesPerHop);
    std::printf("hop chart pictures drawn: %d, of them whole %d\n", shown.chartPictures, shown.wholeChartPictures);
    std::vector<std::pair<int, QString>> painted;
    for (const auto &[widget, paints] : shown.paintsByWidget)
        painted.emplace_back(paints, widget);
    std::sort(painted.rbegin(), painted.rend());
    std::printf("paint events a second by widget (class and key):\n");
    for (const auto &[paints, widget] : painted)
        std::printf("  %6.2f  %s\n", double(paints) / seconds, qPrintable(widget));
    return 0;
}
