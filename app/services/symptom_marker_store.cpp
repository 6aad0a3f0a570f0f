#include "services/symptom_marker_store.h"

#include "core/clock.h"

namespace lagwarden {

FileSymptomMarkerStore::FileSymptomMarkerStore(AppDirectories directories, const Clock &clock)
    : _file(std::move(directories), QStringLiteral("symptom-marker.json"), clock, kMaxFileBytes)
    , _clock(clock)
{
}

QString FileSymptomMarkerStore::path() const
{
    return _file.path();
}

QCoro::Task<std::optional<SymptomMarker>> FileSymptomMarkerStore::load()
{
    // Missing, or unusable and so kept aside before the next write.
    const std::optional<Json> content = _file.read();
    if (!content)
        co_return std::nullopt;
    std::optional<SymptomMarker> marker = SymptomMarker::fromJsonAnyTime(*content);
    if (!marker) {
        _file.keepAsideBeforeWrite();
        co_return std::nullopt;
    }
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
    return _file.write(marker->toJson());
}

} // namespace lagwarden
