#pragma once

#include <optional>
#include <stdexcept>

#include <QByteArray>
#include <QString>

#include "core/json.h"
#include "core/text_sink.h"

namespace lagwarden {

class Clock;

// A store's file could not be written, read or moved. what() names the path and the system's reason.
class StoreError : public std::runtime_error {
public:
    StoreError(const QString &path, int error);
    StoreError(const QString &path, const QString &reason);
    const QString &path() const { return _path; }
    int errorNumber() const { return _error; }

private:
    QString _path;
    int _error = 0;
};

// Writes a temporary file of this write alone ("<path>.tmp-XXXXXX", made new), flushes and fsyncs it and
// renames it over <path> (rename(2) replaces atomically; QFile::rename refuses to): two writers never share
// one. After a crash the file is the old one or the new one, never a mix; what a crash left goes with
// removeTemporaryFiles (core/temporary_files.h). Creates missing parent folders with `folderMode`. Throws StoreError.
void writeFileAtomically(const QString &path, const QByteArray &bytes, int fileMode = 0644, int folderMode = 0755);

// Makes a file's content by handing `write` a sink that writes each piece to the temporary file as it comes,
// so the content is never held whole; then syncs and renames as above. A piece that cannot be written throws
// StoreError out of the sink; whatever `write` throws leaves the old file as it was, removes the temporary
// file and is thrown on.
using ContentWriter = std::function<void(const TextSink &sink)>;
void writeFileAtomically(const QString &path, const ContentWriter &write, int fileMode = 0644, int folderMode = 0755);

// Deletes the file at `path`; a missing file is no error. Throws StoreError when it is there and stays.
void removeFileIfPresent(const QString &path);

// Creates `folder` and its missing parents with `mode` (an existing folder keeps its mode). Throws
// StoreError.
void ensureFolder(const QString &folder, int mode = 0755);

enum class FileReadStatus {
    ok,
    missing, // no such file: the store starts empty and may write freely
    unreadable, // it exists but could not be read: keep it aside before writing over it
    malformed, // it was read but its content is not what the store expects: keep it aside too
};

struct FileRead {
    FileReadStatus status = FileReadStatus::missing;
    QByteArray bytes;
    QString error; // for logs: why the file could not be read
};

FileRead readWholeFile(const QString &path);

// Whether anything (a file, a folder, a link) is at `path`, or may be: what a store would replace by writing
// there. A path that cannot be looked at counts as taken.
bool fileExists(const QString &path);

struct JsonFileRead {
    FileReadStatus status = FileReadStatus::missing;
    Json value;
    QString error;
};

// Reads and parses a JSON file; invalid JSON or UTF-8, a value nested too deep, or a file larger than 16 MiB
// (not read at all) is `malformed`.
JsonFileRead readJsonFile(const QString &path);

// Moves a file the store could not use to "<path>.unreadable-<UTC stamp>" (the stamp from `clock`, with a
// counter after it when that name is taken) so a save cannot destroy what it held. Returns the new path;
// throws StoreError when the file exists and cannot be moved. Missing is not an error (nothing to keep,
// returns an empty string).
QString keepAside(const QString &path, const Clock &clock);

} // namespace lagwarden
