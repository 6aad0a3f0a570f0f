#include "services/live_incident_store.h"

#include <QFileInfo>

#include "core/atomic_file.h"

namespace lagwarden {

FileLiveIncidentStore::FileLiveIncidentStore(AppDirectories directories)
    : _directories(std::move(directories))
{
}

QString FileLiveIncidentStore::path() const
{
    return _directories.supportFile(fileName);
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
    StoredLiveIncidents stored;
    if (bytes.size() > maxFileBytes)
        return stored;
    const auto value = json::parse(bytes);
    if (!value || !value->is_object())
        return stored;
    if (const auto found = value->find("incidents"); found != value->end()) {
        if (!found->is_array())
            return stored;
        int read = 0;
        for (const Json &entry : *found) {
            if (++read > maxIncidents)
                break;
            if (auto incident = LiveIncident::fromJson(entry))
                stored.incidents.push_back(std::move(*incident));
        }
    }
    if (const auto found = value->find("includeActivity"); found != value->end())
        stored.includeActivity = found->is_boolean() && found->get<bool>();
    return stored;
}

QCoro::Task<StoredLiveIncidents> FileLiveIncidentStore::load()
{
    try {
        ensureFolder(_directories.applicationSupport());
        if (QFileInfo(path()).size() > maxFileBytes)
            co_return StoredLiveIncidents {};
        const FileRead read = readWholeFile(path());
        if (read.status != FileReadStatus::ok)
            co_return StoredLiveIncidents {};
        co_return decode(read.bytes);
    } catch (...) {
        co_return StoredLiveIncidents {};
    }
}

QCoro::Task<void> FileLiveIncidentStore::save(
    std::vector<std::shared_ptr<const LiveIncident>> incidents, bool includeActivity)
{
    const QByteArray bytes = encode(incidents, includeActivity, maxFileBytes);
    if (bytes.isEmpty())
        throw LiveIncidentTooLarge();
    co_await _writes.write(path(), bytes);
}

} // namespace lagwarden
