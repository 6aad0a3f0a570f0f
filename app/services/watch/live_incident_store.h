#pragma once

#include <memory>
#include <stdexcept>
#include <vector>

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "core/json.h"
#include "models/watch/live_incident.h"
#include "services/app_data/json_file_store.h"

namespace lagwarden {

class Clock;

// Even one live incident alone does not fit in the store's file.
class LiveIncidentTooLarge : public std::runtime_error {
public:
    LiveIncidentTooLarge()
        : std::runtime_error("A live incident exceeds its storage limit")
    {
    }
};

struct StoredLiveIncidents {
    std::vector<LiveIncident> incidents; // oldest first
    bool includeActivity = false;
};

// Where the live incident monitor keeps its history.
class LiveIncidentStore {
public:
    virtual ~LiveIncidentStore() = default;
    // Never fails: anything unreadable gives no incidents and activity snapshots off.
    virtual QCoro::Task<StoredLiveIncidents> load() = 0;
    // The incidents (oldest first) are encoded before this returns its task. Throws LiveIncidentTooLarge
    // when not even one incident fits, StoreError when the file cannot be written.
    virtual QCoro::Task<void> save(std::vector<std::shared_ptr<const LiveIncident>> incidents, bool includeActivity)
        = 0;
};

// "live-incidents.json" directly in the application-support folder: {"incidents": the newest 100, oldest first,
// "includeActivity"}, at most 512,000 bytes. A save that would be larger leaves out the oldest incidents until
// it fits. Writes are atomic and one at a time. A larger or unreadable file, and one a load could not use
// whole, gives a load what it could use and is kept aside before the next save replaces it.
class FileLiveIncidentStore final : public LiveIncidentStore {
public:
    static constexpr int maxIncidents = 100;
    static constexpr qint64 maxFileBytes = 512'000;
    static inline const QString fileName = QStringLiteral("live-incidents.json");

    FileLiveIncidentStore(AppDirectories directories, const Clock &clock);

    QCoro::Task<StoredLiveIncidents> load() override;
    QCoro::Task<void> save(std::vector<std::shared_ptr<const LiveIncident>> incidents, bool includeActivity) override;

    QString path() const;

    // The file's text for the newest 100 of `incidents`, leaving out the oldest while it is longer than
    // `limit` and two or more remain; empty when it still does not fit. Each incident is encoded once.
    static QByteArray encode(
        const std::vector<std::shared_ptr<const LiveIncident>> &incidents, bool includeActivity, qint64 limit);
    static StoredLiveIncidents decode(const QByteArray &bytes);
    // What the file's content holds; `whole` is cleared when some of it could not be used.
    static StoredLiveIncidents decode(const Json &value, bool *whole = nullptr);

private:
    // The store encodes its file itself, fitting it to the limit.
    struct Codec {
        using Value = StoredLiveIncidents;
        static std::optional<StoredLiveIncidents> decode(const Json &content, bool &whole)
        {
            return FileLiveIncidentStore::decode(content, &whole);
        }
    };

    AppDirectories _directories;
    JsonFileStore<Codec> _file;
};

} // namespace lagwarden
