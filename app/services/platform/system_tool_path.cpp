#include "services/platform/system_tool_path.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

namespace lagwarden {

QStringList systemToolFolders()
{
    return { QStringLiteral("/usr/bin"), QStringLiteral("/bin"), QStringLiteral("/usr/sbin"), QStringLiteral("/sbin") };
}

QString systemToolPath(const QString &name)
{
    Q_ASSERT(!name.isEmpty() && !name.contains(QLatin1Char('/')));
    static QMutex mutex;
    static QHash<QString, QString> found;
    QMutexLocker lock(&mutex);
    if (const auto it = found.constFind(name); it != found.constEnd())
        return *it;
    const QStringList folders = systemToolFolders();
    for (const QString &folder : folders) {
        const QString path = folder + QLatin1Char('/') + name;
        const QFileInfo info(path);
        if (info.isFile() && info.isExecutable()) {
            found.insert(name, path);
            return path;
        }
    }
    return folders.first() + QLatin1Char('/') + name;
}

} // namespace lagwarden
