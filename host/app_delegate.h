#pragma once

#include <functional>
#include <memory>

#include <QCborMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

class QAction;
class QMenu;
class QSettings;
class QSystemTrayIcon;

namespace lagwarden {

class BinaryMessenger;
class MainWindow;
class MethodChannel;
class NetworkPathMonitor;

// What the delegate takes from the desktop; a test replaces what it cannot observe or must fix.
struct DesktopFacilities {
    // Whether the desktop shows status items at all; asked again at every close of the window.
    std::function<bool()> systemTrayAvailable;
    std::function<void()> beep;
    // The file of the host's own preferences; empty: the user's settings of the platform.
    QString settingsPath;
    // Whether the program runs in harness mode, driven by an automated test that ends it with its last
    // window; asked at every use. Never for the program itself: only a test sets it.
    std::function<bool()> harnessMode;

    // The real desktop.
    static DesktopFacilities system();
};

// The application's delegate and the main window's, created by applicationMain and alive for the life of
// the process. It keeps the program running when the window is closed (in the status area, or minimised
// where the desktop has none), brings the window back when the program is opened again, owns the status
// item with its menu, and serves the host's side of "lagwarden/tray", "lagwarden/local_notifications",
// "lagwarden/macos_wifi_link" and "lagwarden/network_path".
class AppDelegate : public QObject {
    Q_OBJECT
public:
    // The host's one preference: whether the live latency shows with the icon. Absent means yes.
    static constexpr char showLatencyKey[] = "lagwarden.menuBar.showLatency";

    explicit AppDelegate(DesktopFacilities facilities = DesktopFacilities::system(), QObject *parent = nullptr);
    ~AppDelegate() override;

    // The program lives on after its last window has closed, except in harness mode: a test run ends
    // with its last window.
    bool keepsRunningAfterLastWindowClosed() const { return !_facilities.harnessMode(); }
    bool applicationShouldTerminateAfterLastWindowClosed() const { return !keepsRunningAfterLastWindowClosed(); }

    // Launch has finished: the delegate takes charge of the window, opens the channels on its messenger,
    // builds the status item, installs the handlers and starts watching the network path (not in harness
    // mode). Without a window it does nothing.
    void applicationDidFinishLaunching(MainWindow *window);

    // The program was opened again while it runs: the main window comes to the front, active. Answers true
    // in every case.
    bool applicationShouldHandleReopen();

    // The program is ending: the network path is no longer watched.
    void applicationWillTerminate();

    // The user closes the main window: it hides while the status item can bring it back, and is minimised
    // where the desktop has no status area. A quit closes it, and so does every close in harness mode.
    bool windowShouldClose();

    // The status item and its menu; none before launch has finished.
    QSystemTrayIcon *statusItem() const { return _statusItem.get(); }
    QMenu *statusMenu() const { return _statusMenu.get(); }
    bool showsLatencyInMenuBar() const;
    // The last text App sent for beside the icon, and what is shown of it (empty: only the icon).
    const QString &menuBarText() const { return _menuBarText; }
    const QString &shownMenuBarText() const { return _shownMenuBarText; }
    qint64 networkPathRevision() const { return _networkPathRevision; }
    NetworkPathMonitor *pathMonitor() const { return _pathMonitor.get(); }

    // Menu actions.
    void openLagwarden();
    void runQuickTest();
    void toggleOverlay();
    void endActiveSession();
    void toggleLatencyInMenuBar();
    void quitLagwarden();

    // Shows a status snapshot of App: {title, detail, tooltip, isTesting, isSessionActive, menuBarText},
    // each key falling back on its own when missing or of another type.
    void updateDesktopStatus(const QCborMap &status);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _configureStatusItem();
    void _configureTrayChannelHandler();
    void _startNetworkPathMonitor();
    void _watchNetworkPath();
    void _networkPathUpdated(QCborMap path);
    void _renderMenuBarText();
    void _invokeAppAction(const QString &method);
    static QCoro::Task<void> _awaitAppAction(
        QPointer<AppDelegate> self, std::function<void()> beep, QCoro::Task<QCborValue> call);

    DesktopFacilities _facilities;
    std::unique_ptr<QSettings> _settings;
    QPointer<MainWindow> _window;
    bool _quitting = false;

    std::unique_ptr<QMenu> _statusMenu;
    std::unique_ptr<QSystemTrayIcon> _statusItem;
    std::unique_ptr<MethodChannel> _trayChannel;
    std::unique_ptr<MethodChannel> _notificationChannel;
    BinaryMessenger *_messenger = nullptr; // also carries the reports of "lagwarden/network_path"
    std::unique_ptr<MethodChannel> _wifiLinkChannel;
    QAction *_latencyInMenuBarMenuItem = nullptr;
    QAction *_healthTitleMenuItem = nullptr;
    QAction *_healthDetailMenuItem = nullptr;
    QAction *_quickTestMenuItem = nullptr;
    QAction *_endSessionMenuItem = nullptr;
    QString _menuBarText;
    QString _shownMenuBarText;
    QString _tooltip;
    qint64 _networkPathRevision = 0;
    std::unique_ptr<NetworkPathMonitor> _pathMonitor;
};

} // namespace lagwarden
