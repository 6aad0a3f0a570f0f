#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "models/watch/symptom_marker.h"
#include "services/app_data/json_file_store.h"

namespace lagwarden {

class Clock;

class SymptomMarkerStore {
public:
    virtual ~SymptomMarkerStore() = default;
    // The stored marker, or none; never fails.
    virtual QCoro::Task<std::optional<SymptomMarker>> load() = 0;
    // Writes the marker, or removes the file for none; whether that worked. Saves run in the order asked.
    virtual QCoro::Task<bool> save(std::optional<SymptomMarker> marker) = 0;
};

// "symptom-marker.json" in application support. An expired marker's file is deleted at load. A file that
// cannot be read, is larger than the limit or holds no valid marker is left as it is, and kept aside
// before the next save writes a marker over it.
class FileSymptomMarkerStore final : public SymptomMarkerStore {
public:
    static constexpr qint64 kMaxFileBytes = 16'000;

    FileSymptomMarkerStore(AppDirectories directories, const Clock &clock);

    QString path() const;
    QCoro::Task<std::optional<SymptomMarker>> load() override;
    QCoro::Task<bool> save(std::optional<SymptomMarker> marker) override;

    // The file's content: one marker, whatever its time.
    struct Codec {
        using Value = SymptomMarker;
        static Json encode(const SymptomMarker &marker) { return marker.toJson(); }
        static std::optional<SymptomMarker> decode(const Json &content, bool &whole);
    };

private:
    JsonFileStore<Codec> _file;
    const Clock &_clock;
};

} // namespace lagwarden
