#pragma once

#include <memory>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace lagwarden::test {

// A real process of ours that the system lists under a game's name (tests/support/game_stand_in): the
// stand-in program started through a link named `name`, holding the sockets its arguments ask for until
// this object goes. The process table names a process after the file it was started as, so the link's
// name is the one ps shows.
class GameStandIn {
public:
    // Starts it and waits until its sockets are in place. `launcher` comes before the program on the
    // command line (such as "ip netns exec <name>", which replaces itself with the program, so the process
    // id stays the stand-in's). Throws when it does not start or cannot open a socket.
    GameStandIn(const QString &name, const QStringList &arguments, const QStringList &launcher = {});
    ~GameStandIn();
    GameStandIn(const GameStandIn &) = delete;
    GameStandIn &operator=(const GameStandIn &) = delete;

    qint64 pid() const { return _process.processId(); }
    // Where the link lies: the program's path as the process was started.
    const QString &path() const { return _path; }

private:
    QTemporaryDir _folder;
    QString _path;
    QProcess _process;
};

} // namespace lagwarden::test
