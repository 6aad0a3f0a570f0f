#include "host/single_instance.h"

#include <QLocalSocket>
#include <QStandardPaths>

namespace lagwarden {

namespace {

const QByteArray reopenMessage = "reopen\n";

} // namespace

SingleInstance::SingleInstance(QString folder, QObject *parent)
    : QObject(parent)
    , _folder(std::move(folder))
    , _lock(_folder + QStringLiteral("/lagwarden.lock"))
{
    // Only a lock whose process has died is stale: the default would also give up the lock of a program
    // that has simply run for more than 30 s.
    _lock.setStaleLockTime(0);
    connect(&_server, &QLocalServer::newConnection, this, &SingleInstance::_accept);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

bool SingleInstance::claim()
{
    if (!_lock.tryLock(0)) {
        if (_lock.error() != QLockFile::LockFailedError)
            return true; // no lock can be made here: run rather than refuse to start
        _tellRunningInstance();
        return false;
    }
    const QString socket = _folder + QStringLiteral("/lagwarden.socket");
    QLocalServer::removeServer(socket); // left behind by a process that died; we hold the lock
    _server.setSocketOptions(QLocalServer::UserAccessOption);
    _server.listen(socket); // without it later starts cannot reach us, but this one still runs
    return true;
}

void SingleInstance::_tellRunningInstance()
{
    // Blocking, but only in a process that is about to end, before it has shown anything.
    QLocalSocket socket;
    socket.connectToServer(_folder + QStringLiteral("/lagwarden.socket"));
    if (!socket.waitForConnected(2000))
        return; // the running one is still starting: it shows its window anyway
    socket.write(reopenMessage);
    socket.waitForBytesWritten(2000);
    socket.disconnectFromServer();
}

void SingleInstance::_accept()
{
    while (QLocalSocket *socket = _server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (socket->bytesAvailable() < reopenMessage.size())
                return;
            const bool reopen = socket->read(reopenMessage.size()) == reopenMessage;
            socket->disconnectFromServer();
            if (reopen)
                emit reopenRequested();
        });
    }
}

} // namespace lagwarden
