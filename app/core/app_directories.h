#pragma once

#include <QString>

namespace lagwarden {

// Names the folders the program reads and writes. One instance is made at start and handed to every
// store; tests make one under a temporary folder.
class AppDirectories {
public:
    // The user's folders: application support is $XDG_DATA_HOME/com.lagwarden.app (else
    // ~/.local/share/com.lagwarden.app), the others from the platform's standard locations. Defined by the
    // entry point (main/), the one place that reads them: the logic library links with --no-undefined, so
    // nothing in it can reach the user's folders but through the instance it is handed.
    static AppDirectories system();
    // Every folder under root: root/support, root/tmp, root/downloads, root/documents. An empty downloads
    // argument leaves downloads unset, so it falls back to documents.
    static AppDirectories under(const QString &root, bool withDownloads = true);

    AppDirectories(QString applicationSupport, QString temporary, QString downloads, QString documents);

    const QString &applicationSupport() const { return _applicationSupport; }
    // The "lagwarden" folder inside application support, where the record stores keep their files.
    QString lagwardenFolder() const;
    const QString &temporary() const { return _temporary; }
    // The downloads folder, or documents when there is none.
    QString downloads() const;
    const QString &documents() const { return _documents; }

    QString supportFile(const QString &name) const;
    QString lagwardenFile(const QString &name) const;

private:
    QString _applicationSupport;
    QString _temporary;
    QString _downloads;
    QString _documents;
};

} // namespace lagwarden
