#include "services/watch/live_incident_store.h"

#include "core/atomic_file.h"

namespace lagwarden {

FileLiveIncidentStore::FileLiveIncidentStore(AppDirectories directories, const Clock &clock)
    : _directories(directories)
    , _file(directories.supportFile(fileName), clock, { maxFileBytes })
{
}

QString FileLiveIncidentStore::path() const
{
    return _file.path();
}

QByteArray FileLiveIncidentStore::encode(
    const std::vector<std::shared_ptr<const LiveIncident>> &incidents, bool includeActivity, qint64 limit)
{
    const std::size_t first = incidents.size() > std::size_t(maxIncidents) ? incidents.size() - maxIncidents : 0;
    std::vector<QByteArray> encoded;
    encoded.reserve(incidents.size() - first);
    qint64 total = 0;
    for (std::size_t index = first; index < incidents.size(); ++index) {
        encoded.push_back(json::dump(incidents[index]->toJson()));
        total += encoded.back().size();
    }
    const QByteArray head = QByteArrayLiteral("{\"incidents\":[");
    const QByteArray tail = includeActivity ? QByteArrayLiteral("],\"includeActivity\":true}")
                                            : QByteArrayLiteral("],\"includeActivity\":false}");
    const auto sizeFrom = [&](std::size_t start) {
        const qint64 count = qint64(encoded.size() - start);
        return head.size() + tail.size() + total + (count > 1 ? count - 1 : 0);
    };
    std::size_t start = 0;
    while (sizeFrom(start) > limit && encoded.size() - start >= 2) {
        total -= encoded[start].size();
        ++start;
    }
    if (sizeFrom(start) > limit)
        return {};
    QByteArray bytes;
    bytes.reserve(sizeFrom(start));
    bytes += head;
    for (std::size_t index = start; index < encoded.size(); ++index) {
        if (index > start)
            bytes += ',';
        bytes += encoded[index];
    }
    bytes += tail;
    return bytes;
}

StoredLiveIncidents FileLiveIncidentStore::decode(const QByteArray &bytes)
{
    if (bytes.size() > maxFileBytes)
        return {};
    const auto value = json::parse(bytes);
    if (!value)
        return {};
    return decode(*value);
}

StoredLiveIncidents FileLiveIncidentStore::decode(const Json &value, bool *whole)
{
    bool unused = true;
    bool &complete = whole ? *whole : unused;
    complete = true;
    StoredLiveIncidents stored;
    if (!value.is_object()) {
        complete = false;
        return stored;
    }
    if (const auto found = value.find("incidents"); found != value.end()) {
        if (!found->is_array()) {
            complete = false;
            return stored;
        }
        int read = 0;
        for (const Json &entry : *found) {
            std::optional<LiveIncident> incident;
            if (++read <= maxIncidents)
                incident = LiveIncident::fromJson(entry);
            if (incident)
                stored.incidents.push_back(std::move(*incident));
            else
                complete = false;
        }
    }
    if (const auto found = value.find("includeActivity"); found != value.end()) {
        stored.includeActivity = found->is_boolean() && found->get<bool>();
        complete = complete && found->is_boolean();
    }
    return stored;
}

QCoro::Task<StoredLiveIncidents> FileLiveIncidentStore::load()
{
    try {
        ensureFolder(_directories.applicationSupport());
    } catch (const StoreError &) {
        // The read below says what is there.
    }
    // Missing, or unreadable or too large and so kept aside before the next save; what could not be used
    // is kept aside rather than dropped by the next save.
    co_return _file.load().value.value_or(StoredLiveIncidents {});
}

QCoro::Task<void> FileLiveIncidentStore::save(
    std::vector<std::shared_ptr<const LiveIncident>> incidents, bool includeActivity)
{
    const QByteArray bytes = encode(incidents, includeActivity, maxFileBytes);
    if (bytes.isEmpty())
        throw LiveIncidentTooLarge();
    if (!co_await _file.write(bytes))
        throw StoreError(path(), QStringLiteral("the live incidents could not be saved"));
}

} // namespace lagwarden
