#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "channels/method_channel.h"

namespace lagwarden {

class AppStateFile;
class AppTelemetryService;
class ConnectionTestController;

// The window's own state beside the controllers: the one-shot requests the shell consumes after the next
// frame, the network overlay's switch and the menu-bar tray's channel, whose calls set them. Keeps the
// close question's answer in the state file it is handed; connectAppControllers hands it the connection
// test the tray's quick test runs and hears its request to undo all changes.
class ShellState : public QObject {
    Q_OBJECT
public:
    // Where the first visit of each section is told: `telemetry`; none: nowhere.
    ShellState(std::shared_ptr<AppStateFile> stateFile, AppTelemetryService *telemetry, QObject *parent = nullptr);
    ~ShellState() override;

    // The tray's quick test runs on it; set once by connectAppControllers. Without it (or once it is gone) the
    // quick test only opens Home.
    void useConnectionTest(ConnectionTestController &connectionTest);

    bool openHomeRequested() const { return _openHomeRequested; }
    bool openBoostRequested() const { return _openBoostRequested; }
    bool closeRequested() const { return _closeRequested; }
    bool overlayVisible() const { return _overlayVisible; }
    void requestOpenHome();
    void requestOpenBoost();
    void requestClose();
    // The shell clears a request once it has acted on it (no notification).
    void clearOpenHomeRequest() { _openHomeRequested = false; }
    void clearOpenBoostRequest() { _openBoostRequested = false; }
    void clearCloseRequest() { _closeRequested = false; }
    // The user's answer to the close question: keep running in the menu bar or quit, and whether to
    // remember it (in the state file; a failed save is reported).
    QCoro::Task<void> resolveCloseRequest(bool keepRunning, bool remember);
    void toggleOverlay();
    // Shows or hides the overlay, as a gaming session does; notifies either way.
    void setOverlayVisible(bool visible);
    void recordSectionVisit(const QString &section);

    // How the app ends when the user chooses to quit; set by the entry point.
    void setExitHandler(std::function<QCoro::Task<void>()> exitApp) { _exitApp = std::move(exitApp); }
    // The tray's "end session", which the composer hands the gaming controller's; none: it ends nothing.
    void setEndSessionHandler(std::function<QCoro::Task<void>()> endSession) { _endSession = std::move(endSession); }
    // From now on the host's menu actions on "lagwarden/tray" reach the shell state; `messenger` is App's
    // end of the channels.
    void registerTrayChannel(BinaryMessenger &messenger);

Q_SIGNALS:
    void changed();
    // The tray's "undo all changes": the ledger asks the user to confirm before anything is undone.
    void undoAllRequested();

private:
    static QCoro::Task<MethodReply> _handleTrayCall(QPointer<ShellState> self, MethodCall call);

    std::shared_ptr<AppStateFile> _stateFile;
    AppTelemetryService *_telemetry = nullptr;
    QPointer<ConnectionTestController> _connectionTest;
    bool _openHomeRequested = false;
    bool _openBoostRequested = false;
    bool _closeRequested = false;
    bool _overlayVisible = false;
    std::function<QCoro::Task<void>()> _exitApp;
    std::function<QCoro::Task<void>()> _endSession;
    std::unique_ptr<MethodChannel> _trayChannel;
};

} // namespace lagwarden
