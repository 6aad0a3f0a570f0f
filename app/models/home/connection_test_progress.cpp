#include "models/home/connection_test_progress.h"

namespace lagwarden {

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
