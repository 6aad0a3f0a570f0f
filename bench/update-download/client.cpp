// update-download --url URL --sha256 HEX --installer-url URL --authority CA.pem --temporary DIR
//
// Runs one DesktopUpdateDownloader download of URL (which must lie on the https host and port of
// --installer-url) into DIR/lagwarden-updates, verified against HEX, trusting the certificate authority
// in CA.pem in this process only. Prints one JSON object: the bytes, the wall and processor seconds of the
// download, the resident memory before it and at its peak, and the SHA-256 rate of the same digest over
// the downloaded file afterwards (read back from the page cache, as sha256sum reads a cached file).

#include <cstdio>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStringList>
#include <QTimer>

#include "core/app_directories.h"
#include "core/async.h"
#include "core/json.h"
#include "services/settings/desktop_update_downloader.h"

namespace lagwarden {
namespace {

double processSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
qint64 statusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLongLong();
    return -1;
}

// MB/s (10^6 bytes) of SHA-256 over the file, read in 1 MiB pieces.
double digestRate(const QString &path, QString *digest)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray piece(1 << 20, Qt::Uninitialized);
    QElapsedTimer clock;
    clock.start();
    qint64 total = 0;
    for (qint64 read; (read = file.read(piece.data(), piece.size())) > 0; total += read)
        hash.addData(QByteArrayView(piece.constData(), read));
    *digest = QString::fromLatin1(hash.result().toHex());
    return double(total) / 1e6 / (double(clock.nsecsElapsed()) / 1e9);
}

QCoro::Task<void> run(QStringList arguments, int *exitCode)
{
    const auto value = [&](const char *name) {
        const qsizetype at = arguments.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : QString();
    };
    QFile authority(value("--authority"));
    if (!authority.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "update-download: cannot read --authority\n");
        co_return;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromData(authority.readAll(), QSsl::Pem));
    QSslConfiguration::setDefaultConfiguration(configuration);

    const QString temporary = value("--temporary");
    DesktopUpdateDownloader downloader(std::make_shared<QNetworkAccessManager>(),
        AppDirectories(temporary + QStringLiteral("/support"), temporary, QString(), temporary),
        ReleaseOrigin::fromInstallerUrl(value("--installer-url")));
    const DesktopUpdateBuild build { QStringLiteral("universal"), QStringLiteral("dmg"), QUrl(value("--url")),
        QString(), value("--sha256").toLower(), true };

    qint64 received = 0;
    qint64 nextSample = 0;
    qint64 peakSampled = 0;
    const qint64 residentBefore = statusKiB("VmRSS");
    const double cpuBefore = processSeconds();
    QElapsedTimer wall;
    wall.start();
    QString path;
    try {
        path = co_await downloader.download(build, [&](qint64 bytes, std::optional<qint64>) {
            received = bytes;
            if (bytes >= nextSample) {
                peakSampled = std::max(peakSampled, statusKiB("VmRSS"));
                nextSample += 64 << 20;
            }
        });
    } catch (const std::exception &error) {
        std::fprintf(stderr, "update-download: %s\n", error.what());
        downloader.dispose();
        co_return;
    }
    const double wallSeconds = double(wall.nsecsElapsed()) / 1e9;
    const double cpuSeconds = processSeconds() - cpuBefore;
    const qint64 residentPeak = std::max(statusKiB("VmHWM"), peakSampled);
    downloader.dispose();

    QString digest;
    const double rate = digestRate(path, &digest);
    Json out = Json::object();
    out["bytes"] = received;
    out["wallSeconds"] = wallSeconds;
    out["processorSeconds"] = cpuSeconds;
    out["throughputMBps"] = double(received) / 1e6 / wallSeconds;
    out["residentBeforeKiB"] = residentBefore;
    out["residentPeakKiB"] = residentPeak;
    out["residentGrowthKiB"] = residentPeak - residentBefore;
    out["sha256MBps"] = rate;
    out["verified"] = digest == build.sha256;
    std::printf("%s\n", json::dump(out).constData());
    *exitCode = digest == build.sha256 ? 0 : 1;
}

} // namespace

QCoro::Task<void> runAndQuit(QStringList arguments, int *exitCode)
{
    co_await run(std::move(arguments), exitCode);
    QCoreApplication::quit();
}

} // namespace lagwarden

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    int exitCode = 1;
    QTimer::singleShot(0, [&] { lagwarden::detach(lagwarden::runAndQuit(application.arguments(), &exitCode)); });
    application.exec();
    return exitCode;
}
