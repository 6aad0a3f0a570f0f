#include "core/atomic_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "core/bounded_file_read.h"
#include "core/clock.h"
#include "core/temporary_files.h"

namespace lagwarden {

namespace {

// Between a file's name and the six characters that make each write's temporary name its own.
constexpr char temporaryMark[] = ".tmp-";

bool writeAll(int fd, QByteArrayView bytes)
{
    const char *data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

bool makeFolders(const QByteArray &folder, int mode)
{
    if (folder.isEmpty())
        return true;
    struct stat info { };
    if (::stat(folder.constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return true;
        errno = ENOTDIR;
        return false;
    }
    const QByteArray parent = QFile::encodeName(QFileInfo(QFile::decodeName(folder)).path());
    if (parent != folder && !makeFolders(parent, mode))
        return false;
    return ::mkdir(folder.constData(), mode_t(mode)) == 0 || errno == EEXIST;
}

} // namespace

StoreError::StoreError(const QString &path, int error)
    : std::runtime_error((path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error))).toStdString())
    , _path(path)
    , _error(error)
{
}

StoreError::StoreError(const QString &path, const QString &reason)
    : std::runtime_error((path + QStringLiteral(": ") + reason).toStdString())
    , _path(path)
{
}

void writeFileAtomically(const QString &path, const QByteArray &bytes, int fileMode, int folderMode)
{
    writeFileAtomically(
        path, [&bytes](const TextSink &sink) { sink(bytes); }, fileMode, folderMode);
}

void writeFileAtomically(const QString &path, const ContentWriter &write, int fileMode, int folderMode)
{
    const QByteArray target = QFile::encodeName(path);
    const QByteArray folder = QFile::encodeName(QFileInfo(path).path());
    if (!makeFolders(folder, folderMode))
        throw StoreError(path, errno);

    // This write's own temporary file, made new (O_EXCL): two writers of one file, in two processes or two
    // threads, never write into each other's, and neither renames a half-written one into place.
    QByteArray temp = target + temporaryMark + "XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        throw StoreError(path, errno);
    // Made owner-only; the content gets the store's mode.
    ::fchmod(fd, mode_t(fileMode));
    try {
        write([fd, &path](QByteArrayView piece) {
            if (!writeAll(fd, piece))
                throw StoreError(path, errno);
        });
    } catch (...) {
        // Half a content must never take the old file's place.
        ::close(fd);
        ::unlink(temp.constData());
        throw;
    }
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced || ::rename(temp.constData(), target.constData()) != 0) {
        const int failure = synced ? errno : error;
        ::unlink(temp.constData());
        throw StoreError(path, failure);
    }
    // Make the rename itself durable: sync the folder entry.
    const int folderFd = ::open(folder.isEmpty() ? "." : folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

void ensureFolder(const QString &folder, int mode)
{
    if (!makeFolders(QFile::encodeName(folder), mode))
        throw StoreError(folder, errno);
}

FileRead readWholeFile(const QString &path, qint64 maxBytes)
{
    FileRead read;
    QFile file(path);
    if (!file.exists()) {
        read.status = FileReadStatus::missing;
        return read;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        read.status = FileReadStatus::unreadable;
        read.error = file.errorString();
        return read;
    }
    if (maxBytes < 0) {
        read.bytes = file.readAll();
    } else {
        // A file past the bound is not read; one byte past it tells one that grew meanwhile.
        if (file.size() <= maxBytes)
            read.bytes = file.read(maxBytes + 1);
        if (file.size() > maxBytes || read.bytes.size() > maxBytes) {
            read.status = FileReadStatus::malformed;
            read.error = QStringLiteral("larger than %1 bytes").arg(maxBytes);
            read.bytes.clear();
            return read;
        }
    }
    if (file.error() != QFileDevice::NoError) {
        read.status = FileReadStatus::unreadable;
        read.error = file.errorString();
        read.bytes.clear();
        return read;
    }
    read.status = FileReadStatus::ok;
    return read;
}

FileRead readWholeFile(const QString &path)
{
    return readWholeFile(path, -1);
}

bool fileExists(const QString &path)
{
    struct stat info { };
    if (::lstat(QFile::encodeName(path).constData(), &info) == 0)
        return true;
    // Anything but "no such file" (a folder we may not search, say) could still hide one.
    return errno != ENOENT && errno != ENOTDIR;
}

namespace {
// The most of any stored JSON file read whole: far beyond every store's own (the history keeps 100 results,
// an incident list its last weeks), so a file past it is not the program's to load.
constexpr qint64 maxJsonFileBytes = 16 << 20;
} // namespace

JsonFileRead readJsonFile(const QString &path)
{
    JsonFileRead result;
    FileRead file = readWholeFile(path, maxJsonFileBytes);
    result.status = file.status;
    result.error = file.error;
    if (file.status != FileReadStatus::ok)
        return result;
    auto value = json::parse(file.bytes);
    if (!value) {
        result.status = FileReadStatus::malformed;
        result.error = QStringLiteral("not valid JSON");
        return result;
    }
    result.value = std::move(*value);
    return result;
}

void removeFileIfPresent(const QString &path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        throw StoreError(path, errno);
}

bool isTemporaryFileOf(const QString &fileName, const QString &name)
{
    if (name == fileName + QStringLiteral(".tmp")) // of earlier builds, which had one temporary name
        return true;
    const QString mark = fileName + QLatin1String(temporaryMark);
    return name.size() == mark.size() + 6 && name.startsWith(mark);
}

void removeTemporaryFiles(const QString &path)
{
    const QFileInfo file(path);
    const QDir folder = file.dir();
    const QString prefix = file.fileName() + QStringLiteral(".tmp");
    for (const QString &name :
        folder.entryList({ prefix + QLatin1Char('*') }, QDir::Files | QDir::Hidden | QDir::System)) {
        if (isTemporaryFileOf(file.fileName(), name))
            removeFileIfPresent(folder.filePath(name));
    }
}

QString keepAside(const QString &path, const Clock &clock)
{
    const QByteArray source = QFile::encodeName(path);
    struct stat info { };
    if (::lstat(source.constData(), &info) != 0) {
        if (errno == ENOENT)
            return {};
        throw StoreError(path, errno);
    }
    QString stamp = formatIsoUtc(clock.now(), IsoFraction::milliseconds);
    stamp.remove(QLatin1Char(':')).remove(QLatin1Char('-'));
    QString aside = path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 1; QFileInfo::exists(aside); ++n)
        aside = path + QStringLiteral(".unreadable-") + stamp + QStringLiteral("-%1").arg(n);
    if (::rename(source.constData(), QFile::encodeName(aside).constData()) != 0)
        throw StoreError(path, errno);
    return aside;
}

} // namespace lagwarden
