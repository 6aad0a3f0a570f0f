#pragma once

#include <optional>

#include <QList>
#include <QString>
#include <QStringList>

namespace lagwarden {

// The process list whose names game detection compares: each platform names a game's program its own way.
// (Not "linux": the moc tool and GNU compilers define that word as a macro.)
enum class GameProcessPlatform { windows, macos, linuxDesktop };

// The process names of the system this build runs on: macOS on a Mac, Linux elsewhere. (Linux lists a
// game under its own names, not the Mac's: the table keeps a column for each.)
GameProcessPlatform gameProcessPlatformForThisSystem();

// One known game; the rows of knownGames() are the only instances.
struct GameDefinition {
    QString gameId; // lower case; stored in session reports and telemetry
    QString name; // shown to the user
    QStringList windowsProcessNames;
    QStringList macosProcessNames;
    QStringList linuxProcessNames;
    // When present, a process counts as this game only when its full command line contains this text
    // (in any letter case): "java" alone is no game.
    std::optional<QString> commandLineHint;

    const QStringList &processNamesFor(GameProcessPlatform platform) const;

    friend bool operator==(const GameDefinition &, const GameDefinition &) = default;
};

// The game found running: its row, and the process that matched.
struct DetectedGame {
    GameDefinition definition;
    qint64 pid = 0;
    QString processName; // the process's name as listed

    friend bool operator==(const DetectedGame &, const DetectedGame &) = default;
};

// The 21 known games in the order detection searches them: when several run at once, the earlier row
// wins. Rows without names for a platform are never detected there but still name stored sessions.
const QList<GameDefinition> &knownGames();

// The first row with this game id; none for an id no row has (a session stored by another version).
const GameDefinition *knownGameById(const QString &gameId);

} // namespace lagwarden
