#include "support/storage_tree.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace lagwarden::test {

namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

[[noreturn]] void fail(const QString &what, const QString &path)
{
    throw std::runtime_error(what.toStdString() + " " + path.toStdString() + ": " + std::strerror(errno));
}

} // namespace

StorageTree::StorageTree()
{
    makeFolder(QStringLiteral("home/Library/Preferences"));
    makeFolder(QStringLiteral("Volumes"));
}

StorageTree::~StorageTree() = default;

QString StorageTree::duLine(const QString &path, qint64 kib) const
{
    struct stat status { };
    // st_blocks counts 512-byte blocks; du prints KiB.
    const qint64 own = ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? qint64(status.st_blocks) / 2 : 0;
    return QString::number(kib + own) + QLatin1Char('\t') + path + QLatin1Char('\n');
}

StoragePlatform StorageTree::platform() const
{
    StoragePlatform platform;
    platform.home = home();
    platform.dataVolume = home();
    platform.volumeRoots = { volumes() };
    platform.macosHomeLayout = true;
    platform.deviceOf = StoragePlatform::nativeDeviceOf;
    return platform;
}

void StorageTree::makeFolder(const QString &relative) const
{
    if (!QDir().mkpath(path(relative)))
        fail(QStringLiteral("cannot make"), relative);
}

void StorageTree::writeFile(const QString &relative, const QByteArray &bytes) const
{
    makeFolder(QFileInfo(relative).path());
    QFile file(path(relative));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        fail(QStringLiteral("cannot write"), relative);
}

void StorageTree::writeSparseFile(const QString &relative, qint64 size) const
{
    makeFolder(QFileInfo(relative).path());
    const int fd = ::open(native(path(relative)).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, off_t(size)) != 0)
        fail(QStringLiteral("cannot write"), relative);
    ::close(fd);
}

void StorageTree::makeLink(const QString &relative, const QString &target) const
{
    makeFolder(QFileInfo(relative).path());
    if (::symlink(native(target).constData(), native(path(relative)).constData()) != 0)
        fail(QStringLiteral("cannot link"), relative);
}

void StorageTree::setModified(const QString &relative, Instant at) const
{
    const qint64 micros = at.microsecondsSinceEpoch();
    const struct timespec times[2] = { { time_t(micros / 1'000'000), long(micros % 1'000'000) * 1000 },
        { time_t(micros / 1'000'000), long(micros % 1'000'000) * 1000 } };
    if (::utimensat(AT_FDCWD, native(path(relative)).constData(), times, AT_SYMLINK_NOFOLLOW) != 0)
        fail(QStringLiteral("cannot set the time of"), relative);
}

void StorageTree::setModifiedTree(const QString &relative, Instant at) const
{
    QDirIterator entries(path(relative), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    QStringList found;
    while (entries.hasNext())
        found.append(entries.next());
    for (const QString &entry : found)
        setModified(QDir(root()).relativeFilePath(entry), at);
    // The folders last: setting a file's time does not move its folder's, but be plain about the order.
    setModified(relative, at);
}

Instant StorageTree::fileSystemNow() const
{
    // A change of mode sets a marker's status change time to the file system's now; the clock behind it moves
    // in ticks of a few milliseconds, so it is changed until it has ticked past everything before this call.
    const QByteArray marker = native(path(QStringLiteral(".file-system-clock")));
    const int fd = ::open(marker.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(QStringLiteral("cannot make"), QStringLiteral(".file-system-clock"));
    const auto changedAt = [fd](mode_t mode) {
        struct stat status { };
        ::fchmod(fd, mode);
        ::fstat(fd, &status);
        return qint64(status.st_ctim.tv_sec) * 1'000'000 + status.st_ctim.tv_nsec / 1000;
    };
    const qint64 first = changedAt(0600);
    qint64 now = first;
    for (mode_t mode = 0400; now == first; mode ^= 0200)
        now = changedAt(mode);
    ::close(fd);
    ::unlink(marker.constData());
    return Instant::fromMicroseconds(now);
}

bool StorageTree::exists(const QString &relative) const
{
    struct stat status { };
    return ::lstat(native(path(relative)).constData(), &status) == 0;
}

bool StorageTree::isLink(const QString &relative) const
{
    struct stat status { };
    return ::lstat(native(path(relative)).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

QByteArray StorageTree::read(const QString &relative) const
{
    QFile file(path(relative));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::map<QString, StorageTree::Entry> StorageTree::snapshot(const QString &relative) const
{
    std::map<QString, Entry> entries;
    const QString base = relative.isEmpty() ? root() : path(relative);
    QDirIterator walk(
        base, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (walk.hasNext()) {
        const QString entryPath = walk.next();
        struct stat status { };
        if (::lstat(native(entryPath).constData(), &status) != 0)
            continue;
        Entry entry;
        if (S_ISLNK(status.st_mode)) {
            entry.kind = 'l';
            char target[4096];
            const ssize_t length = ::readlink(native(entryPath).constData(), target, sizeof target);
            entry.linkTarget = QByteArray(target, length > 0 ? int(length) : 0);
        } else if (S_ISDIR(status.st_mode)) {
            entry.kind = 'd';
        } else if (S_ISREG(status.st_mode)) {
            entry.kind = 'f';
            entry.size = qint64(status.st_size);
            // Large (sparse) files are compared by size only.
            if (status.st_size < (1 << 20)) {
                QFile file(entryPath);
                if (file.open(QIODevice::ReadOnly))
                    entry.content = file.readAll();
            }
        }
        entries.emplace(QDir(base).relativeFilePath(entryPath), entry);
    }
    return entries;
}

ScopedTmpfs::ScopedTmpfs(const QString &folder, bool readOnly, const QString &size)
    : _folder(folder)
{
    if (::geteuid() != 0) {
        _reason = QStringLiteral("mounting a second file system needs root");
        return;
    }
    QDir().mkpath(folder);
    const unsigned long flags = readOnly ? MS_RDONLY : 0;
    const QByteArray options = "size=" + size.toLatin1() + ",mode=0755";
    if (::mount("lagwarden-test", native(folder).constData(), "tmpfs", flags, options.constData()) != 0) {
        _reason = QStringLiteral("cannot mount a tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    _mounted = true;
}

ScopedTmpfs::~ScopedTmpfs()
{
    // Only the file system this object mounted, on its own folder of the test's tree.
    if (_mounted)
        ::umount2(native(_folder).constData(), MNT_DETACH);
}

} // namespace lagwarden::test
