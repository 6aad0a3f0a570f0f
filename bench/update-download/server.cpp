// update-download-server --file FILE --path PATH
//
// Serves FILE at PATH over HTTPS on 127.0.0.1 (the test kit's certificate, for 127.0.0.1 and localhost)
// with its length, read from disk piece by piece, until it is ended by a signal. Prints its port on the
// first line of standard output once it listens.

#include <cstdio>
#include <memory>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "support/http_test_server.h"

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    const auto value = [&](const char *name) {
        const qsizetype at = arguments.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
    };
    const QString fileName = value("--file");
    const QString path = value("--path");
    if (fileName.isEmpty() || !path.startsWith(QLatin1Char('/'))) {
        std::fprintf(stderr, "usage: update-download-server --file FILE --path /PATH\n");
        return 2;
    }
    const qint64 size = QFileInfo(fileName).size();

    lagwarden::test::HttpTestServer server(lagwarden::test::HttpTestServer::Transport::Tls);
    server.route("GET", path, [fileName, size](const lagwarden::test::HttpRequest &) {
        auto file = std::make_shared<QFile>(fileName);
        if (!file->open(QIODevice::ReadOnly))
            return lagwarden::test::HttpResponse::text(500, "cannot read the file");
        return lagwarden::test::HttpResponse::stream(size, [file]() { return file->read(1 << 20); });
    });
    std::printf("%u\n", unsigned(server.port()));
    std::fflush(stdout);
    return application.exec();
}
