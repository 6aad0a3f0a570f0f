#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "core/instant.h"
#include "core/json.h"
#include "services/app_data/json_file_store.h"

namespace lagwarden {

class Clock;

// The user's last choice of start at login. `defaultedAt` tells when it was switched on automatically;
// this system never sets it but carries it over every change of the switch.
struct LaunchAtLoginPreference {
    std::optional<bool> enabled; // nothing: never chosen
    std::optional<Instant> defaultedAt;

    // {"enabled": Boolean or null, "defaultedAt": UTC ISO-8601 text or null}
    Json toJson() const;
    // `enabled` only when a Boolean, `defaultedAt` only when a text that parses.
    static LaunchAtLoginPreference fromJson(const Json &json);

    friend bool operator==(const LaunchAtLoginPreference &, const LaunchAtLoginPreference &) = default;
};

class LaunchAtLoginPreferenceStore {
public:
    virtual ~LaunchAtLoginPreferenceStore() = default;
    virtual QCoro::Task<LaunchAtLoginPreference> load() = 0;
    virtual QCoro::Task<void> save(LaunchAtLoginPreference preference) = 0;
};

// "launch-at-login.json" in the application-support folder. A save carries over what the caller loaded
// (`defaultedAt`), so it never replaces a file this store has not read in this run: such a save is dropped,
// and a file that was there but could not be used is kept aside before it is replaced.
class FileLaunchAtLoginPreferenceStore final : public LaunchAtLoginPreferenceStore {
public:
    // `clock` stamps a file that is kept aside.
    FileLaunchAtLoginPreferenceStore(AppDirectories directories, const Clock &clock);

    // A missing file, one that is not a JSON object, or any failure gives the default (never chosen).
    QCoro::Task<LaunchAtLoginPreference> load() override;
    // Written through a temporary file and a rename; failures are ignored.
    QCoro::Task<void> save(LaunchAtLoginPreference preference) override;

    // Any object is the file's; anything else is kept aside before it is replaced.
    struct Codec {
        using Value = LaunchAtLoginPreference;
        static Json encode(const LaunchAtLoginPreference &preference) { return preference.toJson(); }
        static std::optional<LaunchAtLoginPreference> decode(const Json &content, bool &);
    };

private:
    AppDirectories _directories;
    JsonFileStore<Codec> _file;
};

} // namespace lagwarden
