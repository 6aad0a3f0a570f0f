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

void TempAppDirectories::writeSupportFile(const QString &name, const QByteArray &bytes) const
{
    const QString path = _directories.supportFile(name);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write fixture " + path.toStdString());
}

QByteArray TempAppDirectories::readSupportFile(const QString &name) const
{
    QFile file(_directories.supportFile(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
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
