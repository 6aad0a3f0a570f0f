#include "support/redirected_user_folders.h"

#include <QDir>
#include <QFile>

namespace lagwarden::test {

RedirectedUserFolders::RedirectedUserFolders()
{
    const QString root = _root.path();
    const std::pair<const char *, QString> redirects[] = {
        { "HOME", root + QStringLiteral("/home") },
        { "TMPDIR", root + QStringLiteral("/tmp") },
        { "XDG_DATA_HOME", root + QStringLiteral("/data") },
        { "XDG_CONFIG_HOME", root + QStringLiteral("/config") },
        { "XDG_CACHE_HOME", root + QStringLiteral("/cache") },
    };
    for (const auto &[name, folder] : redirects) {
        QDir().mkpath(folder);
        _environment.set(name, QFile::encodeName(folder));
    }
}

RedirectedUserFolders &userFoldersForTheRun()
{
    static RedirectedUserFolders folders;
    return folders;
}

} // namespace lagwarden::test
