#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "core/app_directories.h"
#include "support/scoped_environment.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

// For the tests that start App's entry point, which reads the user's folders itself. What names the
// redirected folders (AppDirectories::system()) is defined with the entry point, in lagwarden_app.
namespace lagwarden::test {

// The user's folders moved into a fresh temporary folder while it lives, for code that finds its folders
// itself as App's entry point does: $HOME, $TMPDIR and the XDG data, config and cache homes point inside
// it, and get their values back afterwards. Meanwhile directories() is what AppDirectories::system()
// answers, every folder of it inside root().
class RedirectedUserFolders {
public:
    RedirectedUserFolders();
    RedirectedUserFolders(const RedirectedUserFolders &) = delete;
    RedirectedUserFolders &operator=(const RedirectedUserFolders &) = delete;

    // These four are defined here, so that a test that only redirects the folders (and does not link the
    // entry point) needs no AppDirectories::system().
    AppDirectories directories() const { return AppDirectories::system(); }
    void writeSupportFile(const QString &name, const QByteArray &bytes) const
    {
        writeFixtureFile(directories().supportFile(name), bytes);
    }
    QByteArray readSupportFile(const QString &name) const { return readFileOrEmpty(directories().supportFile(name)); }
    // Removes application support with all in it, so that App starts afresh; false if it could not, or if
    // it is not inside root().
    [[nodiscard]] bool clearApplicationSupport() const
    {
        // A start made earlier in this process may still be saving into it: a file written during the
        // removal would leave the folder behind.
        drainBackgroundWork();
        const QString folder = directories().applicationSupport();
        return folder.startsWith(root() + QLatin1Char('/')) && QDir(folder).removeRecursively();
    }
    QString root() const { return _root.path(); }

private:
    QTemporaryDir _root;
    ScopedEnvironment _environment;
};

// The user's folders redirected once for the whole run of a test executable: made on the first call and
// kept until the process ends, after the last background save has been written. For the executables that
// start App's entry point, which reads the user's folders from the environment as the program does: what
// one start leaves running (a save, a report) may still write after its test has ended, and must not find
// the real folders then. UserFoldersForTheRun makes the first call before the first test.
RedirectedUserFolders &userFoldersForTheRun();

// Redirects the user's folders (userFoldersForTheRun) before the executable's first test, whichever runs
// first. Register it once per executable: ::testing::AddGlobalTestEnvironment(new UserFoldersForTheRun).
class UserFoldersForTheRun : public ::testing::Environment {
public:
    void SetUp() override { userFoldersForTheRun(); }
};

} // namespace lagwarden::test
