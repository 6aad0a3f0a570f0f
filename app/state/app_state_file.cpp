#include "state/app_state_file.h"

#include <exception>

#include "services/support/app_telemetry_service.h"

namespace lagwarden {

AppStateFile::AppStateFile(std::unique_ptr<AppStateService> file)
    : _file(std::move(file))
{
}

void AppStateFile::reportTo(AppTelemetryService *telemetry)
{
    _telemetry = telemetry;
}

QCoro::Task<bool> AppStateFile::load()
{
    std::shared_ptr<AppStateFile> self = shared_from_this();
    const std::optional<PersistedAppState> state = co_await self->_file->load();
    if (!state)
        co_return false;
    self->_value = *state;
    co_return true;
}

QCoro::Task<void> AppStateFile::saveOrThrow()
{
    std::shared_ptr<AppStateFile> self = shared_from_this();
    co_await self->_file->save(self->_value);
}

QCoro::Task<void> AppStateFile::save()
{
    return _saveOf(shared_from_this());
}

QCoro::Task<void> AppStateFile::_saveOf(std::shared_ptr<AppStateFile> self)
{
    std::exception_ptr failure;
    try {
        co_await self->_file->save(self->_value);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        co_await sendOperationError(self->_telemetry.data(), failure, QStringLiteral("save_state"));
}

} // namespace lagwarden
