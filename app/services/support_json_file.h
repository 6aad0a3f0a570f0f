#pragma once

#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "core/atomic_file.h"
#include "core/json.h"
#include "core/save_chain.h"

namespace lagwarden {

class Clock;

// One JSON file directly in the application-support folder, for the stores that own it. Writes are
// compact, atomic (through "<name>.tmp") and run one at a time in the order asked for, each with the
// content it was given. The file is never replaced unread: before the first write it is moved aside
// (keepAside) when this run has not read it, could not read or decode it, found it larger than its
// owner's limit, or the owner could not use it whole.
class SupportJsonFile {
public:
    // `maxBytes`: a larger file is not read and counts as malformed.
    SupportJsonFile(
        AppDirectories directories, QString name, const Clock &clock, std::optional<qint64> maxBytes = std::nullopt);

    QString path() const;

    // The parsed content; none for a missing file (which may then be written freely) and for one that
    // cannot be read or parsed (kept aside before the next write). Never throws.
    std::optional<Json> read();
    // The same read with how it went, for owners that tell a missing file from a broken one.
    JsonFileRead readFile();
    // The owner could not use what it read: keep the file aside before the next write.
    void keepAsideBeforeWrite() { _keepAside = true; }
    // Whether the content reached the disk. Never throws; a failed write leaves the previous file.
    QCoro::Task<bool> write(Json value);
    // The same for a value its owner encoded itself.
    QCoro::Task<bool> writeBytes(QByteArray bytes);
    // Deletes the file once the writes asked for before have ended; whether it is gone. Never throws.
    QCoro::Task<bool> remove();

private:
    static QCoro::Task<bool> _settle(QCoro::Task<void> write);

    AppDirectories _directories;
    QString _name;
    const Clock &_clock;
    std::optional<qint64> _maxBytes;
    SaveChain _saves;
    bool _keepAside = true;
};

} // namespace lagwarden
