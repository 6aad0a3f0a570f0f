#include "support/temp_app_directories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace lagwarden::test {

TempAppDirectories::TempAppDirectories(bool withDownloads)
    : _directories(AppDirectories::under(_root.path(), withDownloads))
{
    QDir().mkpath(_directories.applicationSupport());
    QDir().mkpath(_directories.temporary());
    QDir().mkpath(_directories.documents());
    if (withDownloads)
        QDir().mkpath(_directories.downloads());
}

namespace {

void writeFixture(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write fixture " + path.toStdString());
}

QByteArray readOrEmpty(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

void TempAppDirectories::writeSupportFile(const QString &name, const QByteArray &bytes) const
{
    writeFixture(_directories.supportFile(name), bytes);
}

QByteArray TempAppDirectories::readSupportFile(const QString &name) const
{
    return readOrEmpty(_directories.supportFile(name));
}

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

void RedirectedUserFolders::writeSupportFile(const QString &name, const QByteArray &bytes) const
{
    writeFixture(directories().supportFile(name), bytes);
}

QByteArray RedirectedUserFolders::readSupportFile(const QString &name) const
{
    return readOrEmpty(directories().supportFile(name));
}

bool RedirectedUserFolders::clearApplicationSupport() const
{
    const QString folder = directories().applicationSupport();
    return folder.startsWith(root() + QLatin1Char('/')) && QDir(folder).removeRecursively();
}

RedirectedUserFolders &userFoldersForTheRun()
{
    static RedirectedUserFolders folders;
    return folders;
}

QString testOutputFolder()
{
    QString folder = qEnvironmentVariable("LAGWARDEN_TEST_OUTPUT");
    if (folder.isEmpty())
        folder = QDir::currentPath() + QStringLiteral("/test-output");
    QDir().mkpath(folder);
    return folder;
}

} // namespace lagwarden::test
