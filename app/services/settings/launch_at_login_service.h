#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace lagwarden {

enum class LaunchAtLoginSupport {
    supported,
    storeManaged, // an app store manages start at login; this service never answers it
    unsupported,
};

// How the user's session starts programs at login: a per-user LaunchAgent on macOS, an autostart entry of
// the freedesktop convention elsewhere.
enum class LaunchAtLoginPlatform { macos, freedesktop };

// Starts the application when the user signs in, by a per-user entry that runs the executable with
// "--launched-at-login": the LaunchAgent "com.lagwarden.app" in ~/Library/LaunchAgents on macOS, the
// autostart entry "com.lagwarden.app.desktop" in $XDG_CONFIG_HOME/autostart (else ~/.config/autostart)
// elsewhere. The service only writes, removes and inspects that file; the session reads it at the next
// login. Every file error becomes a false answer. Made by the controller with the values of this process.
class LaunchAtLoginService {
public:
    // `configHome` is the freedesktop configuration folder; empty gives "<home>/.config".
    LaunchAtLoginService(LaunchAtLoginPlatform platform, QString executablePath, QString home, QString configHome = {});
    // The running platform, the program to start (programToStart) and the user's folders.
    static LaunchAtLoginService forThisProcess();
    // The program an entry written now starts: `running` when it is an installed program (its desktop
    // entry lies at `entryFromProgram`, relative to its folder), else the program installed at
    // `installed` when that is an executable file (a build folder's program beside an installed one),
    // else `running`.
    static QString programToStart(const QString &running, const QString &installed, const QString &entryFromProgram);

    LaunchAtLoginPlatform platform() const { return _platform; }
    // Supported for a shipped executable name ("Lagwarden", "Lagwarden.exe", "lagwarden") and a known
    // home; any other executable is never registered.
    LaunchAtLoginSupport support() const;
    // Whether the entry is in place and runs this executable; false when unsupported or on any failure.
    QCoro::Task<bool> isEnabled() const;
    // Writes the entry (creating its folder) or removes it; whether the change was applied. Removing an
    // entry that is not there is applied.
    QCoro::Task<bool> setEnabled(bool enabled) const;

    QString macosPlistPath() const;
    // The LaunchAgent's property list, tab-indented, one element per line.
    QString macosPlist() const;
    QString autostartEntryPath() const;
    // The desktop entry; the executable path is quoted and escaped by the desktop-entry rules.
    QString autostartEntry() const;

    // HOME, else USERPROFILE, else empty.
    static QString _defaultHome();

private:
    static bool _isShippedExecutable(const QString &path);
    // Ampersands first, then angle brackets; quotation marks stay as they are.
    static QString _xml(const QString &text);
    // The executable as one quoted argument of an Exec key.
    static QString _execArgument(const QString &path);
    QString _entryPath() const;
    QString _entryText() const;
    // The line of the entry that names this executable.
    QString _executableMark() const;

    LaunchAtLoginPlatform _platform;
    QString _executablePath;
    QString _home;
    QString _configHome;
};

} // namespace lagwarden
