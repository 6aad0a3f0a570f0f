#pragma once

#include <optional>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "core/async.h"
#include "models/symptom_marker.h"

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

// "symptom-marker.json" in application support. An invalid or expired marker's file is deleted at load;
// an unreadable or oversized one is left as it is.
class FileSymptomMarkerStore final : public SymptomMarkerStore {
public:
    static constexpr qint64 kMaxFileBytes = 16'000;

    FileSymptomMarkerStore(AppDirectories directories, const Clock &clock);

    QString path() const;
    QCoro::Task<std::optional<SymptomMarker>> load() override;
    QCoro::Task<bool> save(std::optional<SymptomMarker> marker) override;

private:
    static QCoro::Task<bool> _saveAfter(
        Completion<void> previous, Completion<void> mine, QString path, std::optional<QByteArray> bytes);

    AppDirectories _directories;
    const Clock &_clock;
    Completion<void> _last;
};

} // namespace lagwarden
