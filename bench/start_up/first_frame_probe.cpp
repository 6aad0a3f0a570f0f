// Preloaded (LD_PRELOAD) into a program by bench/start_up/versus-bare-window: notes when the program's
// first main window has painted its first frame and writes the milliseconds since
// LAGWARDEN_BENCH_STARTED_NS (the real-time clock, in nanoseconds, read just before the program was
// started), the processor milliseconds the process had used by then, the milliseconds since the start
// to the main window's first exposure (-1 without one), and the monotonic clock's reading at the frame in
// nanoseconds with the milliseconds since the start then (for the marks of the program's own start-up
// phases, which are on that clock), to the file LAGWARDEN_BENCH_FIRST_FRAME; for a program with a Home
// (a widget class named HomeSurface), a second line "home <ms>" gives when Home was first painted, which
// a first frame of an empty window comes before. The program keeps no hook for it.
#include <cstdio>
#include <ctime>

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace {

double millisecondsSince(long long startedNs)
{
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    const long long nowNs = (long long)now.tv_sec * 1'000'000'000LL + now.tv_nsec;
    return double(nowNs - startedNs) / 1e6;
}

// Processor time of all the process's threads since it started: on a busy machine the first frame's
// wall-clock time also counts the time the program waited for a processor.
double processorMilliseconds()
{
    timespec used {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
    return double(used.tv_sec) * 1e3 + double(used.tv_nsec) / 1e6;
}

class FirstFrameProbe : public QObject {
public:
    FirstFrameProbe(long long startedNs, QString report, QObject *parent)
        : QObject(parent)
        , _startedNs(startedNs)
        , _report(std::move(report))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Expose && _exposedMs < 0) {
            // The window system shows the window: mapped, whether or not anything is painted in it yet.
            auto *window = qobject_cast<QWindow *>(watched);
            for (QWidget *top : QApplication::topLevelWidgets())
                if (window && window->isExposed() && qobject_cast<QMainWindow *>(top) && top->windowHandle() == window)
                    _exposedMs = millisecondsSince(_startedNs);
        }
        if (event->type() == QEvent::Paint && _homeMs < 0 && watched->isWidgetType()
            && QByteArray(watched->metaObject()->className()).endsWith("HomeSurface")
            && static_cast<QWidget *>(watched)->isVisible()) {
            _homeMs = millisecondsSince(_startedNs);
            // After this paint, whether or not the first frame's report is written yet.
            QTimer::singleShot(0, this, [this] { _reportHome(); });
        }
        if (_seen || event->type() != QEvent::Paint)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || !qobject_cast<QMainWindow *>(widget->window()) || !widget->window()->isVisible())
            return false;
        _seen = true;
        // The whole frame is painted and flushed before the loop runs this.
        QTimer::singleShot(0, this, [this] {
            if (FILE *file = std::fopen(_report.toLocal8Bit().constData(), "w")) {
                timespec monotonic {};
                clock_gettime(CLOCK_MONOTONIC, &monotonic);
                const double frameMs = millisecondsSince(_startedNs);
                std::fprintf(file, "%.1f %.1f %.1f %lld %.3f\n", frameMs, processorMilliseconds(), _exposedMs,
                    (long long)monotonic.tv_sec * 1'000'000'000LL + monotonic.tv_nsec, frameMs);
                std::fclose(file);
            }
            _reported = true;
            _reportHome();
        });
        return false;
    }

    // The program's Home painted for the first time, once the first frame is written (a frame may come
    // before Home is in it): its milliseconds since the start on a line of their own.
    void _reportHome()
    {
        if (!_reported || _homeMs < 0 || _homeReported)
            return;
        _homeReported = true;
        if (FILE *file = std::fopen(_report.toLocal8Bit().constData(), "a")) {
            std::fprintf(file, "home %.1f\n", _homeMs);
            std::fclose(file);
        }
        QCoreApplication::instance()->removeEventFilter(this);
    }

private:
    long long _startedNs;
    QString _report;
    bool _seen = false;
    bool _reported = false;
    bool _homeReported = false;
    double _exposedMs = -1;
    double _homeMs = -1;
};

void startProbe()
{
    const long long startedNs = qEnvironmentVariable("LAGWARDEN_BENCH_STARTED_NS").toLongLong();
    const QString report = qEnvironmentVariable("LAGWARDEN_BENCH_FIRST_FRAME");
    // The programs the program starts itself run without the probe.
    ::unsetenv("LD_PRELOAD");
    if (startedNs == 0 || report.isEmpty())
        return;
    QCoreApplication *application = QCoreApplication::instance();
    application->installEventFilter(new FirstFrameProbe(startedNs, report, application));
}

Q_COREAPP_STARTUP_FUNCTION(startProbe)

} // namespace
