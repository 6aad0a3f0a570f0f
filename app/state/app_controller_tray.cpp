#include "state/app_controller.h"

namespace lagwarden {

void AppController::registerTrayChannel(BinaryMessenger &messenger)
{
    _trayChannel = std::make_unique<MethodChannel>(QStringLiteral("lagwarden/tray"), messenger);
    QPointer<AppController> self(this);
    _trayChannel->setMethodCallHandler([self](MethodCall call) { return _handleTrayCall(self, std::move(call)); });
}

// Every answer but the unknown method's carries no value.
QCoro::Task<MethodReply> AppController::_handleTrayCall(QPointer<AppController> self, MethodCall call)
{
    const QString &method = call.method;
    if (!self)
        co_return MethodReply::success();
    if (method == QLatin1String("tray.runQuickTest")) {
        self->requestOpenHome();
        // Answered once the test and what follows it are done; at once while a test runs.
        co_await self->connectionTest().runConnectionTest();
    } else if (method == QLatin1String("tray.openBoost")) {
        self->requestOpenBoost();
    } else if (method == QLatin1String("tray.toggleOverlay")) {
        self->toggleOverlay();
    } else if (method == QLatin1String("tray.closeRequested")) {
        self->requestClose();
    } else if (method == QLatin1String("tray.undoAllChanges")) {
        // The shell asks the user to confirm before anything is undone.
        self->changes().requestUndoAll();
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
