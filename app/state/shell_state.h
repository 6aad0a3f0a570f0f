#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include "channels/method_channel.h"

namespace lagwarden {

class AppTelemetryService;

// What the window's state borrows from the controllers around it; an empty function does nothing.
struct ShellHost {
    // Keeps the user's answer to the close question (keep running in the menu bar or quit) in the state
    // file; completes when saved, never throws.
    std::function<QCoro::Task<void>(bool keepRunning)> rememberCloseChoice;
    // The tray's quick test: completes once the test and what follows it are done.
    std::function<QCoro::Task<void>()> runConnectionTest;
    // The tray's "undo all changes": the shell asks the user to confirm before anything is undone.
    std::function<void()> requestUndoAll;
    // Where the first visit of each section is told; none: it is told nowhere.
    AppTelemetryService *telemetry = nullptr;
};

// The window's own state beside the controllers: the one-shot requests the shell consumes after the next
// frame, the network overlay's switch and the menu-bar tray's channel, whose calls set them.
class ShellState : public QObject {
    Q_OBJECT
public:
    explicit ShellState(ShellHost host, QObject *parent = nullptr);
    ~ShellState() override;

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
    // remember it.
    QCoro::Task<void> resolveCloseRequest(bool keepRunning, bool remember);
    void toggleOverlay();
    // Shows or hides the overlay, as a gaming session does; notifies either way.
    void setOverlayVisible(bool visible);
    // setOverlayVisible for a gaming session's host; does nothing once this state is gone.
    std::function<void(bool)> overlaySwitch();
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

private:
    static QCoro::Task<MethodReply> _handleTrayCall(QPointer<ShellState> self, MethodCall call);

    ShellHost _host;
    bool _openHomeRequested = false;
    bool _openBoostRequested = false;
    bool _closeRequested = false;
    bool _overlayVisible = false;
    std::function<QCoro::Task<void>()> _exitApp;
    std::function<QCoro::Task<void>()> _endSession;
    std::unique_ptr<MethodChannel> _trayChannel;
};

} // namespace lagwarden
