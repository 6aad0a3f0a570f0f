#include "report_fixtures.h"

#include <QFile>

#include <gtest/gtest.h>

#include "support/temp_app_directories.h"

namespace lagwarden::test {

Instant localTime(const char *text)
{
    const auto instant = parseIsoInstant(QString::fromLatin1(text));
    if (!instant)
        throw std::invalid_argument(std::string("not a time: ") + text);
    return *instant;
}

ConnectionTestResult reportResult(const char *localTimestamp, double downloadMbps, double uploadMbps, double idleMs,
    double loadedDownMs, double packetLossPercent, double jitterMs)
{
    ConnectionTestResult result;
    result.timestamp = localTime(localTimestamp);
    result.downloadMbps = downloadMbps;
    result.uploadMbps = uploadMbps;
    result.idleLatencyMs = idleMs;
    result.loadedLatencyDownMs = loadedDownMs;
    result.loadedLatencyUpMs = idleMs;
    result.packetLossPercent = packetLossPercent;
    result.jitterMs = jitterMs;
    return result;
}

QList<ConnectionTestResult> threeResultHistory()
{
    ConnectionTestResult first = reportResult("2024-05-01T09:05:00", 100.0, 20.0, 12.25, 30.0, 0.0, 1.125);
    first.context.isp = QStringLiteral("Acme \"Old\" Fiber");
    first.context.asn = 64500;
    first.context.city = QStringLiteral("Shelbyville");
    first.context.country = QStringLiteral("US");

    ConnectionTestResult second = reportResult("2024-05-04T21:30:15.250", 40.0, 10.0, 15.0, 140.0, 0.5, 4.0);
    second.context.isp = QStringLiteral("Acme Fiber (West)");
    second.context.asn = 64501;

    ConnectionTestResult third = reportResult("2024-05-07T18:45:59.500", 94.25, 19.25, 11.0, 14.0, 0.0, 0.875);
    third.context.isp = QStringLiteral("Acme Fiber (West)");
    third.context.city = QStringLiteral("Springfield");
    third.context.region = QString();
    third.context.country = QStringLiteral("US");
    return { second, third, first };
}

Instant reportNow()
{
    return localTime("2024-05-08T10:00:00");
}

EcnPathResult preservedL4sCheck()
{
    EcnPathResult check;
    check.verdict = EcnPathVerdict::preserved;
    check.sent = EcnCodepoint::ect1;
    check.target = QStringLiteral("1.1.1.1");
    check.hops = {
        { 1, QStringLiteral("192.168.1.1"), { 0x01, 0x01, 0x01 } },
        { 2, std::nullopt, {} },
        { 3, QStringLiteral("203.0.113.9"), { 0x01, 0x01 } },
    };
    check.lastIntactTtl = 3;
    check.at = localTime("2024-05-07T19:02:00");
    return check;
}

EcnPathResult clearedClassicCheck()
{
    EcnPathResult check;
    check.verdict = EcnPathVerdict::cleared;
    check.sent = EcnCodepoint::ect0;
    check.target = QStringLiteral("1.1.1.1");
    check.hops = {
        { 1, QStringLiteral("192.168.1.1"), { 0x03, 0x02, 0x02 } },
        { 2, QStringLiteral("198.51.100.1"), { 0x00, 0x00, 0x00 } },
    };
    check.lastIntactTtl = 1;
    check.firstChangedTtl = 2;
    check.congestionMarkedTtl = 1;
    check.at = localTime("2024-05-07T19:03:00");
    return check;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void expectGolden(const QString &name, const QString &actual)
{
    const QByteArray expected = readFile(QStringLiteral(LAGWARDEN_REPORT_FIXTURES "/") + name);
    const QByteArray bytes = actual.toUtf8();
    if (bytes == expected)
        return;
    const QString written = testOutputFolder() + QLatin1Char('/') + name;
    QFile out(written);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(bytes);
    ADD_FAILURE() << name.toStdString() << " differs from its golden file; the actual text is in "
                  << written.toStdString();
}

} // namespace lagwarden::test
