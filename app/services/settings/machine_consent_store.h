#pragma once

#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "core/enum_names.h"
#include "services/app_data/json_file_store.h"
#include "services/settings/consent_file.h"

namespace lagwarden {

class Clock;

enum class MachineConsent { undecided, granted, denied };
constexpr auto enumNames(MachineConsent)
{
    return std::to_array<EnumName<MachineConsent>>({
        { MachineConsent::undecided, "undecided" },
        { MachineConsent::granted, "granted" },
        { MachineConsent::denied, "denied" },
    });
}

// The kinds of data read from the machine itself, each behind its own consent.
enum class MachineCapability { systemEventLog, networkStackStatus };
// "system-event-log-consent.json", "network-stack-status-consent.json".
QString machineConsentFileName(MachineCapability capability);

class MachineConsentStore {
public:
    virtual ~MachineConsentStore() = default;
    virtual QCoro::Task<MachineConsent> read() = 0;
    virtual QCoro::Task<void> write(MachineConsent consent) = 0;
};

// The consent file of one kind of machine data in the application-support folder. Read at most once per
// run: the value is cached from the first read or write on, so a write that fails still holds for the
// rest of the run. Writes are atomic; the file is read before the first write, and one that could not be
// read, or is no JSON object, is kept aside before it is replaced.
class FileMachineConsentStore final : public MachineConsentStore {
public:
    FileMachineConsentStore(AppDirectories directories, MachineCapability capability, const Clock &clock);

    // "granted" or "denied" exactly as written; a missing, unreadable or malformed file, or any other
    // value, is undecided.
    QCoro::Task<MachineConsent> read() override;
    // Caches the consent, then writes it with the time of the decision; failures are ignored.
    QCoro::Task<void> write(MachineConsent consent) override;

private:
    MachineConsent _load();

    AppDirectories _directories;
    MachineCapability _capability;
    JsonFileStore<ConsentFileCodec> _file;
    const Clock &_clock;
    std::optional<MachineConsent> _cached;
};

} // namespace lagwarden
