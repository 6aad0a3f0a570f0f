#include "services/fix/windows_helper_client.h"

namespace lagwarden {

HelperUnavailableError::HelperUnavailableError()
    : std::runtime_error("Could not connect to Lagwarden Helper.")
{
}

QCoro::Task<Json> WindowsHelperClient::request(QString method, Json arguments) const
{
    Q_UNUSED(method);
    Q_UNUSED(arguments);
    throw HelperUnavailableError();
    co_return Json();
}

} // namespace lagwarden
