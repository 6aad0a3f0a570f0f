#include "host/app_delegate.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QMenu>
#include <QSettings>
#include <QSystemTrayIcon>
#include <QTimer>

#include "channels/method_channel.h"
#include "host/main_window.h"
#include "host/network_path_monitor.h"
#include "host/notification_center.h"
#include "host/status_item_icon.h"
#include "host/unawaited_task.h"
#include "host/wifi_link.h"

namespace lagwarden {

namespace {

// Menu texts hold no mnemonics: a "&" in App's text is a character.
QString menuText(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

bool isTextKeyedMap(const QCborValue &value)
{
    if (!value.isMap())
        return false;
    const QCborMap map = value.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        if (!it.key().isString())
            return false;
    return true;
}

QCoro::Task<MethodReply> answerTray(QPointer<AppDelegate> delegate, MethodCall call)
{
    if (call.method != QLatin1String("updateStatus"))
        co_return MethodReply::notImplemented();
    if (!isTextKeyedMap(call.arguments))
        co_return MethodReply::error(
            QStringLiteral("ERR_INVALID_STATUS"), QStringLiteral("Desktop status payload was missing."));
    if (delegate)
        delegate->updateDesktopStatus(call.arguments.toMap());
    co_return MethodReply::success();
}

QCoro::Task<MethodReply> answerWifiLink(MethodCall call)
{
    if (call.method != QLatin1String("read"))
        co_return MethodReply::notImplemented();
    co_return MethodReply::success(readWifiLink());
}

// The path watch starts this long after the window's first frame, once the work of the start that follows
// the frame (App filling the window) is done, and at the latest after networkPathWatchLatestStart: a window
// that is not painted (shown on no screen, say) still has the path reported.
constexpr std::chrono::milliseconds networkPathWatchAfterFirstFrame { 500 };
constexpr std::chrono::seconds networkPathWatchLatestStart { 2 };

} // namespace

DesktopFacilities DesktopFacilities::system()
{
    // The program itself never runs in harness mode; a test that needs the mode injects it.
    return DesktopFacilities { &QSystemTrayIcon::isSystemTrayAvailable, &QApplication::beep, QString(),
        [] { return false; } };
}

AppDelegate::AppDelegate(DesktopFacilities facilities, QObject *parent)
    : QObject(parent)
    , _facilities(std::move(facilities))
    , _settings(_facilities.settingsPath.isEmpty()
              // $XDG_CONFIG_HOME/com.lagwarden.app.conf
              ? std::make_unique<QSettings>(
                  QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("com.lagwarden.app"))
              : std::make_unique<QSettings>(_facilities.settingsPath, QSettings::IniFormat))
    , _tooltip(QStringLiteral("Lagwarden connection companion"))
{
    QGuiApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    // Sees the application's quit request, which closes every window before the loop ends.
    QCoreApplication::instance()->installEventFilter(this);
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &AppDelegate::applicationWillTerminate);
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching(MainWindow *window)
{
    if (!window || _window)
        return;
    _window = window;
    // A closed window is only hidden, never destroyed: App's view lives in it for the whole run.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    QPointer<AppDelegate> self(this);
    window->setShouldClose([self] { return !self || self->windowShouldClose(); });

    BinaryMessenger &messenger = window->messenger();
    _trayChannel = std::make_unique<MethodChannel>(QStringLiteral("lagwarden/tray"), messenger);
    _notificationChannel = std::make_unique<MethodChannel>(QStringLiteral("lagwarden/local_notifications"), messenger);
    // The path channel only carries reports to App: it needs nothing but the messenger.
    _messenger = &messenger;
    _wifiLinkChannel = std::make_unique<MethodChannel>(QStringLiteral("lagwarden/macos_wifi_link"), messenger);

    _configureStatusItem();
    _configureTrayChannelHandler();
    _wifiLinkChannel->setMethodCallHandler(answerWifiLink);
    configureNotificationChannelHandler(*_notificationChannel);
    _startNetworkPathMonitor();
}

bool AppDelegate::applicationShouldHandleReopen()
{
    openLagwarden();
    return true;
}

void AppDelegate::applicationWillTerminate()
{
    if (_pathMonitor)
        _pathMonitor->cancel();
    _pathMonitor.reset();
}

bool AppDelegate::eventFilter(QObject *watched, QEvent *event)
{
    // Besides the application, only the window is watched, until its first frame. Its Hide may come while it
    // is being destroyed, when it is a MainWindow no longer: it is not taken as one here.
    const bool frameOrHide = event->type() == QEvent::Paint || event->type() == QEvent::Hide;
    if (frameOrHide && watched != QCoreApplication::instance() && _pathMonitor) {
        // A window put away before its first frame has no frame to wait for.
        watched->removeEventFilter(this);
        QTimer::singleShot(networkPathWatchAfterFirstFrame, _pathMonitor.get(), [this] { _watchNetworkPath(); });
        return false;
    }
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        // The closes that follow end the program and must not be turned into minimising. Should another
        // window refuse and the program run on, a later close is the user's again.
        _quitting = true;
        QTimer::singleShot(0, this, [this] { _quitting = false; });
    }
    return false;
}

bool AppDelegate::windowShouldClose()
{
    // Qt takes its answer when the window has closed: the mode of this moment decides.
    QGuiApplication::setQuitOnLastWindowClosed(applicationShouldTerminateAfterLastWindowClosed());
    if (!keepsRunningAfterLastWindowClosed())
        return true;
    if (_quitting || _facilities.systemTrayAvailable())
        return true; // Qt hides the window; the status item brings it back
    // Without a status area a hidden window could not be brought back: it goes to the task bar.
    if (_window)
        _window->showMinimized();
    return false;
}

void AppDelegate::openLagwarden()
{
    if (!_window)
        return;
    if (_window->isMinimized())
        _window->showNormal();
    else
        _window->show();
    _window->raise();
    _window->activateWindow();
}

// -- Status item --

void AppDelegate::_configureStatusItem()
{
    _statusMenu = std::make_unique<QMenu>();
    _statusMenu->setObjectName(QStringLiteral("status-menu"));
    const auto addRow
        = [this](const char *key, const QString &title, QKeySequence shortcut, void (AppDelegate::*action)()) {
              QAction *row = _statusMenu->addAction(title);
              row->setObjectName(QLatin1String(key));
              row->setShortcut(shortcut);
              if (action)
                  connect(row, &QAction::triggered, this, action);
              return row;
          };

    _healthTitleMenuItem = addRow("status-health-title", QStringLiteral("Waiting for first test"), {}, nullptr);
    _healthTitleMenuItem->setEnabled(false);
    _healthDetailMenuItem
        = addRow("status-health-detail", QStringLiteral("Run a quick test to establish a baseline"), {}, nullptr);
    _healthDetailMenuItem->setEnabled(false);
    _statusMenu->addSeparator();
    addRow("status-open", QStringLiteral("Open Lagwarden"), QKeySequence(Qt::CTRL | Qt::Key_O),
        &AppDelegate::openLagwarden);
    _statusMenu->addSeparator();
    _quickTestMenuItem = addRow("status-quick-test", QStringLiteral("Run Quick Test"),
        QKeySequence(Qt::CTRL | Qt::Key_T), &AppDelegate::runQuickTest);
    addRow("status-toggle-overlay", QStringLiteral("Toggle Network Overlay"), {}, &AppDelegate::toggleOverlay);
    _endSessionMenuItem
        = addRow("status-end-session", QStringLiteral("End Active Session"), {}, &AppDelegate::endActiveSession);
    _endSessionMenuItem->setEnabled(false);
    _statusMenu->addSeparator();
    _latencyInMenuBarMenuItem = addRow(
        "status-show-latency", QStringLiteral("Show Latency in Menu Bar"), {}, &AppDelegate::toggleLatencyInMenuBar);
    _latencyInMenuBarMenuItem->setCheckable(true);
    _latencyInMenuBarMenuItem->setChecked(showsLatencyInMenuBar());
    _statusMenu->addSeparator();
    addRow("status-quit", QStringLiteral("Quit Lagwarden"), QKeySequence(Qt::CTRL | Qt::Key_Q),
        &AppDelegate::quitLagwarden);

    _statusItem = std::make_unique<QSystemTrayIcon>();
    _statusItem->setIcon(statusItemIcon(QString()));
    _statusItem->setToolTip(_tooltip);
    _statusItem->setContextMenu(_statusMenu.get());
    // A click on the item opens the menu; the item has no action of its own.
    connect(_statusItem.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            _statusMenu->popup(QCursor::pos());
    });
    _statusItem->show();
}

void AppDelegate::_configureTrayChannelHandler()
{
    QPointer<AppDelegate> self(this);
    _trayChannel->setMethodCallHandler([self](MethodCall call) { return answerTray(self, std::move(call)); });
}

void AppDelegate::updateDesktopStatus(const QCborMap &status)
{
    const auto text = [&](const char *key, const QString &fallback) {
        const QCborValue value = status.value(QLatin1String(key));
        return value.isString() ? value.toString() : fallback;
    };
    // Only a Boolean counts: 1 or "true" is no flag.
    const auto flag = [&](const char *key) { return status.value(QLatin1String(key)).isTrue(); };

    if (_healthTitleMenuItem)
        _healthTitleMenuItem->setText(menuText(text("title", QStringLiteral("Lagwarden"))));
    if (_healthDetailMenuItem)
        _healthDetailMenuItem->setText(menuText(text("detail", QString())));
    _tooltip = text("tooltip", QStringLiteral("Lagwarden"));
    if (_quickTestMenuItem) {
        const bool testing = flag("isTesting");
        _quickTestMenuItem->setText(testing ? QStringLiteral("Testing Connection…") : QStringLiteral("Run Quick Test"));
        _quickTestMenuItem->setEnabled(!testing);
    }
    if (_endSessionMenuItem)
        _endSessionMenuItem->setEnabled(flag("isSessionActive"));
    _menuBarText = text("menuBarText", QString());
    _renderMenuBarText();
}

bool AppDelegate::showsLatencyInMenuBar() const
{
    const QString key = QLatin1String(showLatencyKey);
    return _settings->contains(key) ? _settings->value(key).toBool() : true;
}

void AppDelegate::toggleLatencyInMenuBar()
{
    const bool shows = !showsLatencyInMenuBar();
    _settings->setValue(QLatin1String(showLatencyKey), shows);
    _settings->sync();
    if (_latencyInMenuBarMenuItem)
        _latencyInMenuBarMenuItem->setChecked(shows);
    _renderMenuBarText();
}

void AppDelegate::_renderMenuBarText()
{
    if (!_statusItem)
        return;
    const QString text = showsLatencyInMenuBar() ? _menuBarText : QString();
    // Status areas here show icons only: the text is drawn into the icon, and said in the tooltip.
    if (text != _shownMenuBarText)
        _statusItem->setIcon(statusItemIcon(text));
    _shownMenuBarText = text;
    _statusItem->setToolTip(text.isEmpty() ? _tooltip : _tooltip + QLatin1Char('\n') + text);
}

void AppDelegate::runQuickTest()
{
    _invokeAppAction(QStringLiteral("tray.runQuickTest"));
}

void AppDelegate::toggleOverlay()
{
    _invokeAppAction(QStringLiteral("tray.toggleOverlay"));
}

void AppDelegate::endActiveSession()
{
    _invokeAppAction(QStringLiteral("tray.endSession"));
}

void AppDelegate::quitLagwarden()
{
    // Queued: the menu closes before the windows do.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void AppDelegate::_invokeAppAction(const QString &method)
{
    if (!_trayChannel)
        return;
    startUnawaited(_awaitAppAction(QPointer<AppDelegate>(this), _facilities.beep, _trayChannel->invokeMethod(method)),
        QStringLiteral("menu action"));
}

QCoro::Task<void> AppDelegate::_awaitAppAction(
    QPointer<AppDelegate> self, std::function<void()> beep, QCoro::Task<QCborValue> call)
{
    bool refused = false;
    try {
        co_await std::move(call);
    } catch (const ChannelError &error) {
        // Not implemented, or no handler: App has nothing for the action, which is no error of the user's.
        refused = error.failure() == ChannelFailure::errorAnswer;
    }
    if (!refused)
        co_return;
    // App reports why in its window.
    if (beep)
        beep();
    if (self)
        self->openLagwarden();
}

// -- Network path --

void AppDelegate::_startNetworkPathMonitor()
{
    // A test run under the harness watches no network path and so hears of none.
    if (!keepsRunningAfterLastWindowClosed())
        return;
    _pathMonitor = std::make_unique<NetworkPathMonitor>();
    connect(_pathMonitor.get(), &NetworkPathMonitor::pathUpdated, this, &AppDelegate::_networkPathUpdated);
    // Loading the system's reachability backend (a plugin with its libraries, a look for the system bus)
    // takes milliseconds the first frame needs none of: the watch starts shortly after the window has
    // painted. Only the first report comes later for it.
    _window->installEventFilter(this);
    QTimer::singleShot(networkPathWatchLatestStart, _pathMonitor.get(), [this] { _watchNetworkPath(); });
}

void AppDelegate::_watchNetworkPath()
{
    if (_window)
        _window->removeEventFilter(this);
    if (_pathMonitor)
        _pathMonitor->start();
}

void AppDelegate::_networkPathUpdated(QCborMap path)
{
    // Every update is sent, also one that describes the same path: the revision tells them apart.
    ++_networkPathRevision;
    path.insert(QStringLiteral("revision"), _networkPathRevision);
    // Sent without waiting for an answer: App's reply tells the host nothing, and an App that is not
    // listening yet simply misses the report.
    if (_messenger)
        _messenger->send(QStringLiteral("lagwarden/network_path"),
            ChannelCodec::encodeMethodCall(MethodCall { QStringLiteral("network.pathChanged"), path }));
}

} // namespace lagwarden
