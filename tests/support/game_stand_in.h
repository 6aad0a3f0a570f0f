#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace lagwarden::test {

// The stand-in program for a running game (tests/support/game_stand_in), reached through a link named
// `name` in `folder`: the process table names a process after the file it was started as, so a process
// started through the link is listed under that name. Yields the link's path; throws when it cannot be made.
QString linkGameStandIn(const QTemporaryDir &folder, const QString &name);

// A real process of ours that the system lists under a game's name, holding the sockets its arguments ask
// for until this object goes.
class GameStandIn {
public:
    // Starts it and waits until its sockets are in place. Throws when it does not start or cannot open a
    // socket.
    GameStandIn(const QString &name, const QStringList &arguments);
    ~GameStandIn();
    GameStandIn(const GameStandIn &) = delete;
    GameStandIn &operator=(const GameStandIn &) = delete;

    qint64 pid() const { return _process.processId(); }
    // The program's path as the process was started.
    const QString &path() const { return _path; }

private:
    QTemporaryDir _folder;
    QString _path;
    QProcess _process;
};

} // namespace lagwarden::test
