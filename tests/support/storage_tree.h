#pragma once

#include <map>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include "core/instant.h"
#include "services/this_pc/storage_platform.h"

namespace lagwarden::test {

// A temporary tree for the storage features: a home folder in the macOS layout ("home", with
// Library/Preferences) and a volumes folder ("Volumes") beside it, removed when the test ends. Every path
// a helper takes is relative to the tree's root; nothing outside it is touched.
class StorageTree {
public:
    StorageTree();
    ~StorageTree();

    QString root() const { return _root.path(); }
    QString home() const { return path(QStringLiteral("home")); }
    QString volumes() const { return path(QStringLiteral("Volumes")); }
    QString path(const QString &relative) const { return _root.path() + QLatin1Char('/') + relative; }

    // The platform of a machine whose home and volumes are this tree's; devices by stat.
    StoragePlatform platform() const;

    void makeFolder(const QString &relative) const;
    void writeFile(const QString &relative, const QByteArray &bytes) const;
    // A file of `size` bytes that takes no space (a hole).
    void writeSparseFile(const QString &relative, qint64 size) const;
    void makeLink(const QString &relative, const QString &target) const;
    // Sets the modification time of the entry itself (a link's own, not its target's).
    void setModified(const QString &relative, Instant at) const;
    // Sets it on every entry below and including `relative`.
    void setModifiedTree(const QString &relative, Instant at) const;

    // What `du -sk` prints for the folder `path` when it holds `kib` KiB: the real du counts the folder's own
    // entry too (which the scan leaves out again), so the folder must be there already.
    QString duLine(const QString &path, qint64 kib) const;
    // The time the file system gives a change made now (the kernel's own, coarser clock, not the one a test
    // injects): later than every change made in the tree before the call, and no later than any made after.
    // For age rules that read the status change time, which no call can set back.
    Instant fileSystemNow() const;

    bool exists(const QString &relative) const;
    bool isLink(const QString &relative) const;
    QByteArray read(const QString &relative) const;

    // Every entry below `relative` with its kind, size, link target and content: what a test compares to
    // show that nothing changed.
    struct Entry {
        char kind = '?'; // 'd', 'f', 'l' or '?'
        qint64 size = 0;
        QByteArray content; // files
        QByteArray linkTarget;
        friend bool operator==(const Entry &, const Entry &) = default;
    };
    std::map<QString, Entry> snapshot(const QString &relative = QString()) const;

private:
    QTemporaryDir _root;
};

// A tmpfs mounted on a folder of a test's tree for as long as it lives: a second file system, of `size`
// (as mount's "size=" takes it). Only root can mount; `mounted()` is false otherwise (and the test skips).
class ScopedTmpfs {
public:
    explicit ScopedTmpfs(const QString &folder, bool readOnly = false, const QString &size = QStringLiteral("64m"));
    ~ScopedTmpfs();
    ScopedTmpfs(const ScopedTmpfs &) = delete;
    ScopedTmpfs &operator=(const ScopedTmpfs &) = delete;

    bool mounted() const { return _mounted; }
    // Why it is not mounted, for the skip message.
    const QString &reason() const { return _reason; }

private:
    QString _folder;
    bool _mounted = false;
    QString _reason;
};

} // namespace lagwarden::test
