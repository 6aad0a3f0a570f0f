#include "services/machine_consent_store.h"

#include "core/atomic_file.h"
#include "core/clock.h"
#include "services/consent_file.h"

namespace lagwarden {

QString machineConsentName(MachineConsent consent)
{
    switch (consent) {
    case MachineConsent::granted:
        return QStringLiteral("granted");
    case MachineConsent::denied:
        return QStringLiteral("denied");
    case MachineConsent::undecided:
        break;
    }
    return QStringLiteral("undecided");
}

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
    : _directories(std::move(directories))
    , _capability(capability)
    , _clock(clock)
{
}

QCoro::Task<MachineConsent> FileMachineConsentStore::read()
{
    if (!_cached) {
        MachineConsent consent = MachineConsent::undecided;
        try {
            ensureFolder(_directories.applicationSupport());
            const std::optional<QString> stored
                = readConsentFile(_directories.supportFile(machineConsentFileName(_capability)));
            if (stored == u"granted")
                consent = MachineConsent::granted;
            else if (stored == u"denied")
                consent = MachineConsent::denied;
        } catch (const StoreError &) {
            // A folder we cannot make: nothing was decided that we could read.
        }
        _cached = consent;
    }
    co_return *_cached;
}

QCoro::Task<void> FileMachineConsentStore::write(MachineConsent consent)
{
    _cached = consent;
    writeConsentFile(
        _directories.supportFile(machineConsentFileName(_capability)), machineConsentName(consent), _clock.now());
    co_return;
}

} // namespace lagwarden
