#include "support/read_only_folder.h"

#include <cerrno>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

namespace lagwarden::test {

namespace {

// Sets or clears the immutable flag; false where the file system or the process cannot.
bool setImmutable(const QByteArray &path, bool on, int kind = O_DIRECTORY)
{
    const int fd = ::open(path.constData(), O_RDONLY | kind);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = false;
    if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace

ReadOnlyFolder::ReadOnlyFolder(const QString &path)
    : _path(QFile::encodeName(path))
{
    QDir().mkpath(path);
    ::chmod(_path.constData(), 0555);
    // Permissions do not stop root; the immutable flag does.
    if (::geteuid() != 0)
        _readOnly = true;
    else
        _immutable = _readOnly = setImmutable(_path, true);
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    if (_immutable)
        setImmutable(_path, false);
    ::chmod(_path.constData(), 0755);
}

int ReadOnlyFolder::expectedError() const
{
    return _immutable ? EPERM : EACCES;
}

ImmutableFile::ImmutableFile(const QString &path)
    : _path(QFile::encodeName(path))
{
    if (!QFile::exists(path)) {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
    }
    _immutable = setImmutable(_path, true, 0);
}

ImmutableFile::~ImmutableFile()
{
    if (_immutable)
        setImmutable(_path, false, 0);
}

} // namespace lagwarden::test
