#include "services/watch/symptom_marker_store.h"

#include "core/clock.h"

namespace lagwarden {

FileSymptomMarkerStore::FileSymptomMarkerStore(AppDirectories directories, const Clock &clock)
    : _file(directories.supportFile(QStringLiteral("symptom-marker.json")), clock, { kMaxFileBytes })
    , _clock(clock)
{
}

QString FileSymptomMarkerStore::path() const
{
    return _file.path();
}

std::optional<SymptomMarker> FileSymptomMarkerStore::Codec::decode(const Json &content, bool &)
{
    return SymptomMarker::fromJsonAnyTime(content);
}

QCoro::Task<std::optional<SymptomMarker>> FileSymptomMarkerStore::load()
{
    // Missing, or unusable and so kept aside before the next write.
    std::optional<SymptomMarker> marker = _file.load().value;
    if (!marker)
        co_return std::nullopt;
    if (marker->expiredAt(_clock.now())) {
        // Its day is over: it goes, in turn with the saves.
        co_await _file.remove();
        co_return std::nullopt;
    }
    co_return marker;
}

QCoro::Task<bool> FileSymptomMarkerStore::save(std::optional<SymptomMarker> marker)
{
    if (!marker)
        return _file.remove();
    return _file.save(*marker);
}

} // namespace lagwarden
