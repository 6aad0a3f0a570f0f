#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "core/json.h"
#include "core/save_chain.h"

namespace lagwarden {

class Clock;

// One JSON object in a file of the "lagwarden" folder of application support (the folder is made when
// the file is written). Owned by the record controller that keeps its state there (the change ledger's
// "changes.json"), which reads it once and then writes it after every change.
//
// Writes are compact, atomic (through "<name>.tmp") and run one at a time in the order asked for. The
// store never replaces a file whose content its owner has not read: before the first write it moves
// aside (keepAside) a file it has not read in this run, one it could not read or decode, and one its
// owner could not use whole (keepAsideBeforeWrite).
class FileJsonRecordStore {
public:
    FileJsonRecordStore(AppDirectories directories, QString name, const Clock &clock);

    const QString &name() const { return _name; }
    QString path() const;

    // A missing file gives an empty object, a file holding a JSON object gives it; anything else (not
    // JSON, not an object, a read error) gives none. Never throws.
    QCoro::Task<std::optional<Json>> read();
    // The owner dropped part of what it read: the file is kept aside before the next write.
    void keepAsideBeforeWrite() { _keepAside = true; }
    // Never throws. A failed write leaves the previous file in place; the next write tries again. When
    // the file that has to be kept aside cannot be moved, nothing is written.
    QCoro::Task<void> write(Json object);

    // Called on the event loop after each write that reached the disk, with the bytes written.
    void setWriteObserver(std::function<void(const QByteArray &)> observer) { _observer = std::move(observer); }

private:
    static QCoro::Task<void> _write(
        QCoro::Task<void> write, QByteArray bytes, std::function<void(const QByteArray &)> observer);

    AppDirectories _directories;
    QString _name;
    const Clock &_clock;
    SaveChain _saves;
    // Until a read in this run succeeded, the file on disk is not known to the owner.
    bool _keepAside = true;
    std::function<void(const QByteArray &)> _observer;
};

} // namespace lagwarden
