#include "state/shell/shell_state.h"

#include "core/async.h"
#include "core/json.h"
#include "services/support/app_telemetry_service.h"
#include "state/app_state_file.h"
#include "state/home/connection_test_controller.h"

namespace lagwarden {

namespace {

QCoro::Task<void> sendSectionVisit(AppTelemetryService *telemetry, QString section)
{
    Json properties { { "section", section.toStdString() } };
    co_await telemetry->event(QStringLiteral("section.first_viewed"), std::move(properties));
}

} // namespace

ShellState::ShellState(std::shared_ptr<AppStateFile> stateFile, AppTelemetryService *telemetry, QObject *parent)
    : QObject(parent)
    , _stateFile(std::move(stateFile))
    , _telemetry(telemetry)
{
}

ShellState::~ShellState() = default;

void ShellState::useConnectionTest(ConnectionTestController &connectionTest)
{
    _connectionTest = &connectionTest;
}

void ShellState::requestOpenHome()
{
    _openHomeRequested = true;
    Q_EMIT changed();
}

void ShellState::requestOpenBoost()
{
    _openBoostRequested = true;
    Q_EMIT changed();
}

void ShellState::requestClose()
{
    if (_closeRequested)
        return;
    _closeRequested = true;
    Q_EMIT changed();
}

QCoro::Task<void> ShellState::resolveCloseRequest(bool keepRunning, bool remember)
{
    QPointer<ShellState> self(this);
    _closeRequested = false;
    if (std::shared_ptr<AppStateFile> file = _stateFile; remember && file) {
        file->update([keepRunning](PersistedAppState &state) {
            state.closeToTray = keepRunning;
            state.closeToTrayDecided = true;
        });
        co_await file->save();
        if (!self)
            co_return;
    }
    Q_EMIT changed();
    if (keepRunning || !_exitApp)
        co_return;
    try {
        co_await _exitApp();
    } catch (...) {
        // Leaving the app reports nothing the user could act on.
    }
}

void ShellState::toggleOverlay()
{
    setOverlayVisible(!_overlayVisible);
}

void ShellState::setOverlayVisible(bool visible)
{
    _overlayVisible = visible;
    Q_EMIT changed();
}

void ShellState::recordSectionVisit(const QString &section)
{
    if (_telemetry)
        detach(sendSectionVisit(_telemetry, section), QStringLiteral("telemetry"));
}

void ShellState::registerTrayChannel(BinaryMessenger &messenger)
{
    _trayChannel = std::make_unique<MethodChannel>(QStringLiteral("lagwarden/tray"), messenger);
    QPointer<ShellState> self(this);
    _trayChannel->setMethodCallHandler([self](MethodCall call) { return _handleTrayCall(self, std::move(call)); });
}

// Every answer but the unknown method's carries no value.
QCoro::Task<MethodReply> ShellState::_handleTrayCall(QPointer<ShellState> self, MethodCall call)
{
    const QString &method = call.method;
    if (!self)
        co_return MethodReply::success();
    if (method == QLatin1String("tray.runQuickTest")) {
        self->requestOpenHome();
        // Answered once the test and what follows it are done; at once while a test runs.
        if (const QPointer<ConnectionTestController> connectionTest = self->_connectionTest)
            co_await connectionTest->runConnectionTest();
    } else if (method == QLatin1String("tray.openBoost")) {
        self->requestOpenBoost();
    } else if (method == QLatin1String("tray.toggleOverlay")) {
        self->toggleOverlay();
    } else if (method == QLatin1String("tray.closeRequested")) {
        self->requestClose();
    } else if (method == QLatin1String("tray.undoAllChanges")) {
        Q_EMIT self->undoAllRequested();
    } else if (method == QLatin1String("tray.endSession")) {
        // The gaming controller's end steps, as the composer handed them.
        if (self->_endSession)
            co_await self->_endSession();
    } else {
        co_return MethodReply::error(
            QString::fromLatin1(notImplementedCode), QStringLiteral("Unhandled tray method: ") + method);
    }
    co_return MethodReply::success();
}

} // namespace lagwarden
