#include "host/main_window.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QMenuBar>
#include <QTimer>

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
    // The window's own way to end the program, which closing it is not: its shortcut works in the window.
    auto *quit = _quit = new QAction(QStringLiteral("Quit Lagwarden"), this);
    quit->setObjectName(QStringLiteral("quit-lagwarden"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Queued: a menu closes before the windows do.
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    addAction(quit);
    // The application menu holds it too, made once the first frame is out (a menu bar loads the style's
    // icons and with them every image format the toolkit has), and at the latest after
    // applicationMenuLatestStart, for a window that is never painted.
    QCoreApplication::instance()->installEventFilter(this);
    QTimer::singleShot(applicationMenuLatestStart, this, [this] { _makeApplicationMenuBar(); });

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

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The first paint of any widget of this window: its content covers the window itself, which is not
    // painted. The whole frame is painted and flushed before the loop runs the timer.
    if (event->type() == QEvent::Paint && watched->isWidgetType()
        && static_cast<QWidget *>(watched)->window() == this) {
        QCoreApplication::instance()->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] { _makeApplicationMenuBar(); });
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::_makeApplicationMenuBar()
{
    if (_applicationMenuBar)
        return;
    QCoreApplication::instance()->removeEventFilter(this);
    // A menu bar without a parent is the system's own where the system has one at the top of the screen;
    // elsewhere it is never shown, so no unstyled bar of the toolkit's sits above the window's own header.
    _applicationMenuBar = std::make_unique<QMenuBar>();
    _applicationMenuBar->setObjectName(QStringLiteral("application-menu-bar"));
    _applicationMenuBar->addMenu(QStringLiteral("Lagwarden"))->addAction(_quit);
}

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
