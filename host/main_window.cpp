#include "host/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenuBar>

#include "channels/method_channel.h"
#include "host/performance_sample.h"
#include "host/plugins/plugin_registry.h"
#include "host/plugins/register_generated_plugins.h"

namespace lagwarden {

namespace {

// Answered at once: App waits for a sample no longer than a few seconds.
QCoro::Task<MethodReply> answerPerformance(MethodCall call)
{
    if (call.method != QLatin1String("sample"))
        co_return MethodReply::notImplemented();
    co_return MethodReply::success(performanceSample());
}

} // namespace

MainWindow::MainWindow(BinaryMessenger &messenger, QWidget *parent)
    : QMainWindow(parent)
    , _plugins(std::make_unique<PluginRegistry>(messenger, this))
{
    setObjectName(QStringLiteral("main-window"));
    resize(1200, 800);
    // The application menu: the window's own way to end the program, which closing it is not.
    QMenu *menu = menuBar()->addMenu(QStringLiteral("Lagwarden"));
    QAction *quit = menu->addAction(QStringLiteral("Quit Lagwarden"));
    quit->setObjectName(QStringLiteral("quit-lagwarden"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Queued: the menu closes before the windows do.
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);

    _appView = new QWidget(this);
    _appView->setObjectName(QStringLiteral("app-view"));
    // Installing the content must not resize the window.
    const QRect frame = geometry();
    setCentralWidget(_appView);
    setGeometry(frame);

    // Qt bounds the area inside the frame, so the frame itself stays at least this large.
    setMinimumSize(minimumFrameSize);
    setWindowTitle(QStringLiteral("Lagwarden"));
    RegisterGeneratedPlugins(*_plugins);
    _performanceChannel = std::make_unique<MethodChannel>(QStringLiteral("lagwarden/performance"), messenger);
    _performanceChannel->setMethodCallHandler(answerPerformance);
}

MainWindow::~MainWindow() = default;

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (_shouldClose && !_shouldClose()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

BinaryMessenger &MainWindow::messenger() const
{
    return _plugins->registrar().messenger();
}

} // namespace lagwarden
