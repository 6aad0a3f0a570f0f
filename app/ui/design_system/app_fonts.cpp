#include "ui/design_system/app_fonts.h"

#include <QDir>
#include <QFontDatabase>
#include <QtDebug>

#include "ui/design_system/lagwarden_type.h"

namespace lagwarden {

QStringList AppFonts::load()
{
    static const bool loaded = [] {
        const QDir folder(QStringLiteral(":/lagwarden/fonts"));
        const QStringList files
            = folder.entryList({ QStringLiteral("*.ttf"), QStringLiteral("*.woff2") }, QDir::Files, QDir::Name);
        for (const QString &file : files)
            if (QFontDatabase::addApplicationFont(folder.filePath(file)) < 0)
                qWarning("fonts: %s could not be loaded", qUtf8Printable(file));
        return true;
    }();
    Q_UNUSED(loaded);
    QStringList available;
    for (const QString &family : { LagwardenType::monoFamily, LagwardenType::sansFamily, LagwardenType::serifFamily })
        if (isAvailable(family))
            available.append(family);
    return available;
}

bool AppFonts::isAvailable(const QString &family)
{
    return QFontDatabase::hasFamily(family);
}

} // namespace lagwarden
