#pragma once

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace lagwarden::test {

// What lies beside `path` under a temporary name of its writes ("<name>.tmp" and anything after it): nothing
// once every write of it has ended, whatever way.
inline QStringList temporaryFilesOf(const QString &path)
{
    const QFileInfo file(path);
    return file.dir().entryList({ file.fileName() + QStringLiteral(".tmp*") },
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace lagwarden::test
