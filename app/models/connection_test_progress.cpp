#include "models/connection_test_progress.h"

namespace lagwarden {

QString toString(ConnectionTestPhase phase)
{
    const char *name = "idle";
    switch (phase) {
    case ConnectionTestPhase::idle:
        name = "idle";
        break;
    case ConnectionTestPhase::locating:
        name = "locating";
        break;
    case ConnectionTestPhase::measuringLatency:
        name = "measuringLatency";
        break;
    case ConnectionTestPhase::measuringDownload:
        name = "measuringDownload";
        break;
    case ConnectionTestPhase::measuringUpload:
        name = "measuringUpload";
        break;
    case ConnectionTestPhase::measuringCombined:
        name = "measuringCombined";
        break;
    case ConnectionTestPhase::complete:
        name = "complete";
        break;
    case ConnectionTestPhase::failed:
        name = "failed";
        break;
    }
    return QStringLiteral("ConnectionTestPhase.") + QLatin1String(name);
}

ConnectionTestException::ConnectionTestException(
    QString message, std::optional<ConnectionTestPhase> phase, Json diagnostics)
    : std::runtime_error(("ConnectionTestException: " + message).toStdString())
    , _message(std::move(message))
    , _phase(phase)
    , _diagnostics(std::move(diagnostics))
{
}

QString ConnectionTestException::toString() const
{
    return QStringLiteral("ConnectionTestException: ") + _message;
}

} // namespace lagwarden
