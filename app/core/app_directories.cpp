#include "core/app_directories.h"

namespace lagwarden {

AppDirectories AppDirectories::under(const QString &root, bool withDownloads)
{
    return AppDirectories(root + QStringLiteral("/support"), root + QStringLiteral("/tmp"),
        withDownloads ? root + QStringLiteral("/downloads") : QString(), root + QStringLiteral("/documents"));
}

AppDirectories::AppDirectories(QString applicationSupport, QString temporary, QString downloads, QString documents)
    : _applicationSupport(std::move(applicationSupport))
    , _temporary(std::move(temporary))
    , _downloads(std::move(downloads))
    , _documents(std::move(documents))
{
}

QString AppDirectories::lagwardenFolder() const
{
    return _applicationSupport + QStringLiteral("/lagwarden");
}

QString AppDirectories::downloads() const
{
    return _downloads.isEmpty() ? _documents : _downloads;
}

QString AppDirectories::supportFile(const QString &name) const
{
    return _applicationSupport + QLatin1Char('/') + name;
}

QString AppDirectories::lagwardenFile(const QString &name) const
{
    return lagwardenFolder() + QLatin1Char('/') + name;
}

} // namespace lagwarden
