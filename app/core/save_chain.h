#pragma once

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include "core/async.h"
#include "core/atomic_file.h"

namespace lagwarden {

// Runs a store's writes one at a time, in the order they were asked for, each as an atomic write
// (writeFileAtomically) on a background thread so the event loop never waits on fsync. One chain per
// store. A failed write throws StoreError to its own caller and does not hold back the writes after it.
// The chain may be destroyed while writes are in flight; they still complete in order.
class SaveChain {
public:
    SaveChain();
    explicit SaveChain(int fileMode, int folderMode = 0755);

    QCoro::Task<void> write(QString path, QByteArray bytes);
    // The same with the content made while it is written (see writeFileAtomically): `write` runs on the
    // background thread, so it may only read what nothing changes meanwhile.
    QCoro::Task<void> write(QString path, ContentWriter write);
    // Deletes the file and a temporary file of it once the writes asked for before have ended, so that
    // none of them puts the file back. A missing file is no error; throws StoreError when it stays.
    QCoro::Task<void> remove(QString path);

private:
    // `write` empty: the file goes.
    static QCoro::Task<void> _writeAfter(Completion<void> previous, Completion<void> mine, QString path,
        ContentWriter write, int fileMode, int folderMode);
    Completion<void> _last;
    int _fileMode = 0644;
    int _folderMode = 0755;
};

} // namespace lagwarden
