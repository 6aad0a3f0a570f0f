#pragma once

#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "core/atomic_file.h"
#include "core/enum_names.h"
#include "services/app_data/json_file_store.h"
#include "services/settings/consent_file.h"

namespace lagwarden {

class Clock;

// The user's answer to reading which servers a running game talks to (another program's connections).
enum class GameEndpointConsent { undecided, granted, denied };
// "undecided", "granted", "denied"
constexpr auto enumNames(GameEndpointConsent)
{
    return std::to_array<EnumName<GameEndpointConsent>>({
        { GameEndpointConsent::undecided, "undecided" },
        { GameEndpointConsent::granted, "granted" },
        { GameEndpointConsent::denied, "denied" },
    });
}

class GameEndpointConsentStore {
public:
    virtual ~GameEndpointConsentStore() = default;
    // Never throws: whatever cannot be read is undecided.
    virtual QCoro::Task<GameEndpointConsent> read() = 0;
    // Throws StoreError when the decision could not be kept; the consent read stays what it was.
    virtual QCoro::Task<void> write(GameEndpointConsent consent) = 0;
    // read() gives granted.
    QCoro::Task<bool> isGranted();
};

// "game-endpoint-consent.json" directly in the application-support folder: {"consent": the name,
// "decidedAt": the time of the decision in UTC}. Read at most once per run (the value is cached from the
// first read or write on). Owned by the controller; endpoint discovery asks it before every reading.
class FileGameEndpointConsentStore final : public GameEndpointConsentStore {
public:
    static constexpr char fileName[] = "game-endpoint-consent.json";

    FileGameEndpointConsentStore(AppDirectories directories, const Clock &clock);

    // "granted" or "denied" exactly as written; a missing, unreadable or malformed file, or any other value,
    // is undecided.
    QCoro::Task<GameEndpointConsent> read() override;
    // Reads the file first when this run has not (it is never replaced unread); one that could not be
    // read or was no JSON object is kept aside before the new file replaces it. Written atomically. The
    // cached consent changes only once the file holds it.
    QCoro::Task<void> write(GameEndpointConsent consent) override;

private:
    GameEndpointConsent _load();

    AppDirectories _directories;
    const Clock &_clock;
    std::optional<GameEndpointConsent> _cached;
    JsonFileStore<ConsentFileCodec> _file;
};

} // namespace lagwarden
