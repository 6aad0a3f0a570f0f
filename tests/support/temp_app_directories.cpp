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

void writeFixtureFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write fixture " + path.toStdString());
}

QByteArray readFileOrEmpty(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void TempAppDirectories::writeSupportFile(const QString &name, const QByteArray &bytes) const
{
    writeFixtureFile(_directories.supportFile(name), bytes);
}

QByteArray TempAppDirectories::readSupportFile(const QString &name) const
{
    return readFileOrEmpty(_directories.supportFile(name));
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
