#include "services/settings/machine_consent_store.h"

#include "core/atomic_file.h"
#include "core/clock.h"

namespace lagwarden {

QString machineConsentFileName(MachineCapability capability)
{
    switch (capability) {
    case MachineCapability::systemEventLog:
        return QStringLiteral("system-event-log-consent.json");
    case MachineCapability::networkStackStatus:
        break;
    }
    return QStringLiteral("network-stack-status-consent.json");
}

FileMachineConsentStore::FileMachineConsentStore(
    AppDirectories directories, MachineCapability capability, const Clock &clock)
    : _directories(directories)
    , _capability(capability)
    , _file(directories.supportFile(machineConsentFileName(capability)), clock)
    , _clock(clock)
{
}

MachineConsent FileMachineConsentStore::_load()
{
    try {
        ensureFolder(_directories.applicationSupport());
    } catch (const StoreError &) {
        return MachineConsent::undecided; // a folder we cannot make: nothing was decided that we could read
    }
    // A file that is no object is not this store's: it is kept aside before the next write.
    const auto loaded = _file.load();
    const std::optional<QString> stored = loaded.value ? loaded.value->consent : std::nullopt;
    return parse<MachineConsent>(stored).value_or(MachineConsent::undecided);
}

QCoro::Task<MachineConsent> FileMachineConsentStore::read()
{
    if (!_cached)
        _cached = _load();
    co_return *_cached;
}

QCoro::Task<void> FileMachineConsentStore::write(MachineConsent consent)
{
    // Read first, so that what the file holds is known before it is replaced.
    if (!_cached)
        _load();
    _cached = consent;
    const ConsentFileCodec::Value decision { nameOf(consent), _clock.now() };
    co_await _file.save(decision);
}

} // namespace lagwarden
