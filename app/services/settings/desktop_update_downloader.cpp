#include "services/settings/desktop_update_downloader.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include "core/async.h"
#include "services/account/network_reply_activity.h"

namespace lagwarden {

namespace {

// How much of the body the HTTP client holds ahead of us, and how much one read takes: the installer
// never sits in memory, whatever its size.
constexpr qint64 readAheadBytes = 2 << 20;
constexpr std::size_t readPieceBytes = 1 << 20;

const char *const stalled = "Installer download stalled. Please try again.";

std::string describe(const QString &path, const QString &what, int error)
{
    QString text = path + QStringLiteral(": ") + what;
    if (error != 0)
        text += QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(error)) + QLatin1Char(')');
    return text.toStdString();
}

DesktopUpdateException badResponse(const QString &message)
{
    return DesktopUpdateException(DesktopUpdateFailure::badResponse, message);
}

// The update folder, open for the calls relative to it, so that nothing can swap it for a link between a
// check and a use.
class UpdateFolder {
public:
    // Makes the folder (and the temporary folder, when missing) and opens it. The temporary folder is shared
    // by every user of the machine: the update folder must be a real folder of this user, and is set to
    // 0700 when it is wider.
    explicit UpdateFolder(const QString &temporary)
        : path(temporary + QLatin1Char('/') + QLatin1String(DesktopUpdateDownloader::folderName))
    {
        if (!QDir().mkpath(temporary))
            throw DesktopUpdateFileError(temporary, QStringLiteral("the temporary folder cannot be made"), errno);
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            throw DesktopUpdateFileError(path, QStringLiteral("the folder cannot be made"), errno);
        fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            throw DesktopUpdateFileError(path,
                error == ELOOP || error == ENOTDIR ? QStringLiteral("is not a folder (a link or a file)")
                                                   : QStringLiteral("the folder cannot be opened"),
                error);
        }
        struct stat info { };
        if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
            ::close(fd);
            throw DesktopUpdateFileError(path, QStringLiteral("belongs to another user"), 0);
        }
        if ((info.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
            const int error = errno;
            ::close(fd);
            throw DesktopUpdateFileError(path, QStringLiteral("its rights cannot be narrowed"), error);
        }
    }
    ~UpdateFolder()
    {
        if (fd >= 0)
            ::close(fd);
    }
    UpdateFolder(const UpdateFolder &) = delete;
    UpdateFolder &operator=(const UpdateFolder &) = delete;

    QString path;
    int fd = -1;
};

// The ".part" file the body streams into: made anew (an earlier one is removed first), never through a
// link, readable by this user only. Deleted when it goes out of scope, unless it has become the installer.
class PartFile {
public:
    PartFile(const UpdateFolder &folder, QByteArray name)
        : _folder(folder)
        , _name(std::move(name))
    {
        if (::unlinkat(_folder.fd, _name.constData(), 0) != 0 && errno != ENOENT)
            throw DesktopUpdateFileError(_path(), QStringLiteral("an earlier part file cannot be removed"), errno);
        _fd = ::openat(_folder.fd, _name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (_fd < 0)
            throw DesktopUpdateFileError(_path(), QStringLiteral("the part file cannot be made"), errno);
    }
    ~PartFile()
    {
        if (_fd >= 0)
            ::close(_fd);
        if (!_kept)
            ::unlinkat(_folder.fd, _name.constData(), 0);
    }
    PartFile(const PartFile &) = delete;
    PartFile &operator=(const PartFile &) = delete;

    void write(const char *data, qint64 size)
    {
        while (size > 0) {
            const ssize_t written = ::write(_fd, data, std::size_t(size));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                throw DesktopUpdateFileError(_path(), QStringLiteral("the part file cannot be written"), errno);
            data += written;
            size -= written;
        }
    }
    void close()
    {
        const int fd = std::exchange(_fd, -1);
        if (::close(fd) != 0)
            throw DesktopUpdateFileError(_path(), QStringLiteral("the part file cannot be written"), errno);
    }
    // Renames the closed file to `target`. rename(2) replaces an earlier installer of that name in one
    // step, so it is there until the new one is.
    void keepAs(const QByteArray &target)
    {
        if (::renameat(_folder.fd, _name.constData(), _folder.fd, target.constData()) != 0)
            throw DesktopUpdateFileError(_path(), QStringLiteral("the installer cannot be put in place"), errno);
        _kept = true;
    }

private:
    QString _path() const { return _folder.path + QLatin1Char('/') + QFile::decodeName(_name); }

    const UpdateFolder &_folder;
    QByteArray _name;
    int _fd = -1;
    bool _kept = false;
};

// Ends the request however the download ends.
struct ReplyCloser {
    QPointer<QNetworkReply> reply;
    ~ReplyCloser()
    {
        if (reply) {
            reply->abort();
            reply->deleteLater();
        }
    }
};

// Until the answer's head has arrived. Throws std::runtime_error when the request ends without one.
QCoro::Task<void> responseHead(QPointer<QNetworkReply> reply)
{
    for (;;) {
        if (!reply)
            throw std::runtime_error("the network client closed");
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
            co_return;
        if (reply->isFinished())
            throw std::runtime_error(reply->errorString().toStdString());
        co_await replyActivity(reply);
    }
}

} // namespace

DesktopUpdateException::DesktopUpdateException(DesktopUpdateFailure failure, std::optional<QString> message)
    : std::runtime_error((QStringLiteral("DesktopUpdateException(") + nameOf(failure)
        + (message ? QStringLiteral(": ") + *message : QString()) + QLatin1Char(')'))
                             .toStdString())
    , _failure(failure)
    , _message(std::move(message))
{
}

DesktopUpdateFileError::DesktopUpdateFileError(const QString &path, const QString &what, int error)
    : std::runtime_error(describe(path, what, error))
    , _path(path)
    , _error(error)
{
}

DesktopUpdateDownloader::DesktopUpdateDownloader(std::shared_ptr<QNetworkAccessManager> network,
    AppDirectories directories, ReleaseOrigin origin, DesktopUpdateDownloadLimits limits, QObject *parent)
    : QObject(parent)
    , _network(std::move(network))
    , _directories(std::move(directories))
    , _origin(std::move(origin))
    , _limits(limits)
{
}

DesktopUpdateDownloader::~DesktopUpdateDownloader() = default;

QString DesktopUpdateDownloader::folder() const
{
    return _directories.temporary() + QLatin1Char('/') + QLatin1String(folderName);
}

void DesktopUpdateDownloader::dispose()
{
    // Its replies go with it.
    _network.reset();
}

QCoro::Task<QString> DesktopUpdateDownloader::download(DesktopUpdateBuild build, Progress progress)
{
    if (!DesktopUpdateManifest::isTrustedBuildUrl(build.url, _origin))
        throw DesktopUpdateException(DesktopUpdateFailure::untrustedSource);
    // Kept in the frame: after a wait the downloader may be gone; its client, and with it the reply, goes
    // with it, and the download ends as a bad response.
    const DesktopUpdateDownloadLimits limits = _limits;
    const UpdateFolder folder(_directories.temporary());
    // The pattern of a trusted address allows only [A-Za-z0-9._-] in the file's name.
    const QString fileName = build.url.path(QUrl::FullyEncoded).section(QLatin1Char('/'), -1);
    const QByteArray target = QFile::encodeName(fileName);
    if (!_network)
        throw badResponse(QStringLiteral("the downloader was disposed"));

    QNetworkRequest request(build.url);
    // A redirect is an answer like any other, and not a 200.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // No coding the client would undo: the bytes counted and hashed are the bytes sent.
    request.setRawHeader("Accept-Encoding", "identity");
    const ReplyCloser closer { _network->get(request) };
    const QPointer<QNetworkReply> reply = closer.reply;
    reply->setReadBufferSize(readAheadBytes);
    try {
        co_await withTimeout(responseHead(reply), limits.responseLimit);
    } catch (const std::exception &error) {
        throw badResponse(QString::fromUtf8(error.what()));
    }
    // The head may have come just before the client closed: the resumption is queued behind it.
    if (!reply)
        throw badResponse(QStringLiteral("the network client closed"));

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200)
        throw badResponse(QStringLiteral("HTTP %1").arg(status));
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    const std::optional<qint64> total = length.isValid() ? std::optional(length.toLongLong()) : std::nullopt;
    if (total && *total > limits.maxBytes)
        throw DesktopUpdateException(DesktopUpdateFailure::tooLarge);

    PartFile part(folder, target + ".part");
    QCryptographicHash digest(QCryptographicHash::Sha256);
    std::vector<char> piece(readPieceBytes);
    qint64 received = 0;
    for (;;) {
        if (!reply)
            throw badResponse(QStringLiteral("the network client closed"));
        if (reply->bytesAvailable() > 0) {
            const qint64 size = reply->read(piece.data(), qint64(piece.size()));
            if (size <= 0)
                throw badResponse(reply->errorString());
            received += size;
            if (received > limits.maxBytes)
                throw DesktopUpdateException(DesktopUpdateFailure::tooLarge);
            digest.addData(QByteArrayView(piece.data(), size));
            part.write(piece.data(), size);
            if (progress)
                progress(received, total);
            continue;
        }
        if (reply->isFinished())
            break;
        try {
            co_await withTimeout(replyActivity(reply), limits.stallLimit);
        } catch (const TimeoutError &) {
            throw badResponse(QString::fromLatin1(stalled));
        }
    }
    // A body cut short ends the reply with an error.
    if (reply->error() != QNetworkReply::NoError)
        throw badResponse(reply->errorString());
    // Flushed by close; the file is opened by the system's installer right after, from the page cache, and
    // nothing reads it after a crash, so it is not synced.
    part.close();

    const QString actual = QString::fromLatin1(digest.result().toHex());
    if (actual != build.sha256)
        throw DesktopUpdateException(
            DesktopUpdateFailure::checksumMismatch, QStringLiteral("expected %1, got %2").arg(build.sha256, actual));
    part.keepAs(target);
    co_return folder.path + QLatin1Char('/') + fileName;
}

} // namespace lagwarden
