#include "ui/design_system/theme/app_fonts.h"

#include <QDir>
#include <QFontDatabase>
#include <QResource>
#include <QtDebug>

#include "ui/design_system/theme/lagwarden_type.h"

namespace lagwarden {

QStringList AppFonts::load()
{
    static const bool loaded = [] {
        const QDir folder(QStringLiteral(":/lagwarden/fonts"));
        const QStringList files = folder.entryList({ QStringLiteral("*.ttf") }, QDir::Files, QDir::Name);
        for (const QString &file : files) {
            // The fonts are compiled in uncompressed (app/CMakeLists.txt), so Qt and FreeType read them in
            // place; addApplicationFont(path) would copy each onto the heap first.
            const QResource resource(folder.filePath(file));
            const bool inPlace = resource.compressionAlgorithm() == QResource::NoCompression;
            const int id = inPlace ? QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
                               reinterpret_cast<const char *>(resource.data()), resource.size()))
                                   : QFontDatabase::addApplicationFont(folder.filePath(file));
            if (id < 0)
                qWarning("fonts: %s could not be loaded", qUtf8Printable(file));
        }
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
