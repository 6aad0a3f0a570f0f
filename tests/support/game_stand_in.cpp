#include "support/game_stand_in.h"

#include <stdexcept>

#include <QFile>

namespace lagwarden::test {

QString linkGameStandIn(const QTemporaryDir &folder, const QString &name)
{
    const QString path = folder.filePath(name);
    if (!folder.isValid() || !QFile::link(QStringLiteral(LAGWARDEN_GAME_STAND_IN), path))
        throw std::runtime_error("cannot link the game stand-in as " + path.toStdString());
    return path;
}

GameStandIn::GameStandIn(const QString &name, const QStringList &arguments)
    : _path(linkGameStandIn(_folder, name))
{
    _process.setProgram(_path);
    _process.setArguments(arguments);
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.start();
    // Blocking waits for the child's own answer, not for time to pass: it prints "ready" once its sockets
    // are open, or ends.
    if (!_process.waitForStarted(30'000))
        throw std::runtime_error("the game stand-in did not start: " + _process.errorString().toStdString());
    QByteArray output;
    while (!output.contains("ready\n")) {
        if (!_process.waitForReadyRead(30'000))
            throw std::runtime_error("the game stand-in ended before its sockets were open");
        output += _process.readAllStandardOutput();
    }
}

GameStandIn::~GameStandIn()
{
    // It ends by itself when its input closes.
    _process.closeWriteChannel();
    if (!_process.waitForFinished(30'000)) {
        _process.kill();
        _process.waitForFinished(30'000);
    }
}

} // namespace lagwarden::test
