// Runs on the offscreen platform; no display needed:
//   build/release/bin/feedback_capture_bench   (after cmake --preset release && cmake --build --preset release
//   --target feedback_capture_bench)
#include <memory>
#include <random>

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "core/atomic_file.h"
#include "state/app_controller.h"
#include "state/settings/updates_controller.h"
#include "support/controller_kit.h"
#include "support/fake_clock.h"
#include "support/temp_app_directories.h"
#include "ui/design_system/theme/app_theme.h"
#include "ui/desktop/shell/desktop_shell.h"
#include "ui/desktop/support/feedback_host.h"

namespace lagwarden {
namespace {

constexpr QSize windowSize(1440, 900);
constexpr double ratios[] = { 1.0, 0.6, 0.4 };

void spinFor(std::chrono::milliseconds time)
{
    QEventLoop loop;
    QTimer::singleShot(time, &loop, &QEventLoop::quit);
    loop.exec();
}

QCoro::Task<void> noExit()
{
    co_return;
}

// The shell as the program shows it at first start, over a started controller of the test kit.
struct Shell {
    test::TempAppDirectories dirs;
    test::FakeClock clock;
    test::FeatureControllers features;
    std::unique_ptr<AppController> controller;
    std::unique_ptr<DesktopShell> shell;

    Shell()
    {
        dirs.writeSupportFile(QStringLiteral("lagwarden/app-state.json"), R"({"runTestOnLaunch": false})");
        test::ControllerKit kit(dirs.directories(), clock);
        controller = test::composeControllers(kit.services(), features);
        shell = std::make_unique<DesktopShell>(
            features.with(controller.get()), [] { return QCoro::Task<void>(noExit()); });
        shell->resize(windowSize);
        shell->show();
        spinFor(std::chrono::milliseconds(500));
        if (controller->isLoading())
            qFatal("the controller did not start");
    }
    QWidget *captureArea() const { return shell->findChild<FeedbackHost *>()->content(); }
};

// A window of noise, the worst case for PNG.
class Noise : public QWidget {
public:
    Noise()
        : _image(windowSize, QImage::Format_RGB32)
    {
        std::mt19937 random(11);
        for (int y = 0; y < _image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(_image.scanLine(y));
            for (int x = 0; x < _image.width(); ++x)
                line[x] = 0xff000000u | (random() & 0xffffffu);
        }
        resize(windowSize);
    }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).drawImage(0, 0, _image); }

private:
    QImage _image;
};

void captureAt(benchmark::State &state, QWidget *content)
{
    const double ratio = ratios[state.range(0)];
    QByteArray png;
    for (auto _ : state) {
        png = FeedbackHost::capturePng(content, ratio);
        benchmark::DoNotOptimize(png.data());
    }
    if (png.isEmpty())
        state.SkipWithError("the PNG could not be encoded");
    state.counters["ratio"] = ratio;
    state.counters["pngKiB"] = double(png.size()) / 1024.0;
    state.counters["underLimit"] = png.size() <= FeedbackHost::screenshotLimit ? 1 : 0;
}

} // namespace
} // namespace lagwarden

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    lagwarden::applyAppTheme(app, lagwarden::AppTheme::build());
    {
        // Made and gone while the application lives.
        lagwarden::Shell shell;
        lagwarden::Noise noise;
        const std::pair<const char *, QWidget *> windows[]
            = { { "capture/shell", shell.captureArea() }, { "capture/noise", &noise } };
        for (const auto &[name, window] : windows) {
            // Named: clang 14, which checks the source rules, cannot capture a structured binding.
            QWidget *content = window;
            benchmark::RegisterBenchmark(
                name, [content](benchmark::State &state) { lagwarden::captureAt(state, content); })
                ->ArgName("ratioIndex")
                ->DenseRange(0, 2)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
    }
    return 0;
}
