#include "services/watch/weekly_report_service.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "report_fixtures.h"
#include "services/watch/report_html_renderer.h"
#include "support/fake_clock.h"
#include "support/temp_app_directories.h"
#include "support/temporary_files.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using test::localTime;
using test::reportResult;

constexpr char deliveryFile[] = "weekly-report-delivery.txt";
// Stamps a record kept aside.
const test::FakeClock clock;

// A report of one test taken a day before `now`.
WeeklyReport reportAt(Instant now)
{
    ConnectionTestResult result = reportResult("2024-05-06T09:00:00", 80, 10, 10, 12);
    result.timestamp = now.addSeconds(-86400);
    return *WeeklyReport::from({ result }, {}, {}, now);
}

std::unique_ptr<WeeklyReportDeliveryStore> fileStore(const test::TempAppDirectories &folders)
{
    return std::make_unique<FileWeeklyReportDeliveryStore>(folders.directories(), clock);
}

TEST(WeeklyReportDelivery, IsDueWhenTheLastDeliveryLiesBeforeTheWindow)
{
    const Instant now = localTime("2024-05-08T09:00:00");
    struct Case {
        const char *name;
        std::optional<QByteArray> file;
        bool due;
    };
    const Case cases[] = {
        { "never delivered", std::nullopt, true },
        { "six days ago", formatIsoUtc(now.addSeconds(-6 * 86400)).toUtf8(), false },
        { "seven days ago exactly", formatIsoUtc(now.addSeconds(-7 * 86400)).toUtf8(), false },
        { "seven days and a minute ago", formatIsoUtc(now.addSeconds(-7 * 86400 - 60)).toUtf8(), true },
        { "written by hand with blanks", "  " + formatIsoUtc(now.addSeconds(-86400)).toUtf8() + "\n", false },
        { "not a time", QByteArray("last tuesday"), true },
        { "empty", QByteArray(), true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempAppDirectories folders;
        if (c.file)
            folders.writeSupportFile(deliveryFile, *c.file);
        WeeklyReportService service(fileStore(folders));
        EXPECT_EQ(test::waitFor(service.shouldDeliver(reportAt(now))), c.due);
    }
}

TEST(WeeklyReportDelivery, RecordsTheReportsEndInUtcAndDeliversOncePerWeek)
{
    const test::TempAppDirectories folders;
    QDir(folders.directories().applicationSupport()).removeRecursively(); // created on the first mark
    WeeklyReportService service(fileStore(folders));
    const WeeklyReport first = reportAt(Instant::fromMicroseconds(1'715'158'800'123'456));

    test::waitFor(service.markDelivered(first));
    EXPECT_EQ(folders.readSupportFile(deliveryFile), QByteArray("2024-05-08T09:00:00.123456Z"));
    EXPECT_FALSE(test::waitFor(service.shouldDeliver(first)));
    EXPECT_FALSE(test::waitFor(service.shouldDeliver(reportAt(first.end.addSeconds(7 * 86400)))));
    EXPECT_TRUE(test::waitFor(service.shouldDeliver(reportAt(first.end.addSeconds(7 * 86400).addMicroseconds(1)))));
    EXPECT_TRUE(test::temporaryFilesOf(folders.directories().supportFile(QStringLiteral("weekly-report-delivery.txt")))
                    .isEmpty());
}

// The first run of all records itself in place of a delivery, once: the first report is due a week on.
TEST(WeeklyReportDelivery, TheFirstRunRecordsItselfAndTheFirstReportComesAWeekLater)
{
    const test::TempAppDirectories folders;
    WeeklyReportService service(fileStore(folders));
    const Instant firstRun = localTime("2024-05-08T09:00:00");
    EXPECT_TRUE(test::waitFor(service.startCountingOnFirstRun(firstRun)));
    // Written behind the caller's back.
    ASSERT_TRUE(
        test::spinUntil([&] { return folders.readSupportFile(deliveryFile) == formatIsoUtc(firstRun).toUtf8(); }));
    EXPECT_FALSE(test::waitFor(service.startCountingOnFirstRun(firstRun.addSeconds(3600))));
    EXPECT_EQ(folders.readSupportFile(deliveryFile), formatIsoUtc(firstRun).toUtf8());
    EXPECT_FALSE(test::waitFor(service.shouldDeliver(reportAt(firstRun.addSeconds(6 * 86400)))));
    EXPECT_TRUE(test::waitFor(service.shouldDeliver(reportAt(firstRun.addSeconds(7 * 86400 + 60)))));
}

// Records as this program has always written them read back as the time they hold, and recording that
// time again writes the same bytes, with nothing kept aside.
TEST(WeeklyReportDelivery, ARecordedTimeReadsBackAndIsWrittenAgainByteForByte)
{
    for (const QByteArray &recorded : { QByteArray("2024-05-08T09:00:00.123456Z"),
             QByteArray("2024-05-08T09:00:00.120Z"), QByteArray("2024-05-08T09:00:00.000Z") }) {
        SCOPED_TRACE(recorded.toStdString());
        const test::TempAppDirectories folders;
        folders.writeSupportFile(deliveryFile, recorded);
        FileWeeklyReportDeliveryStore store(folders.directories(), clock);
        const std::optional<Instant> at = test::waitFor(store.lastDeliveredAt());
        ASSERT_TRUE(at);
        EXPECT_EQ(at, parseIsoInstant(QString::fromLatin1(recorded)));
        test::waitFor(store.markDelivered(*at));
        EXPECT_EQ(folders.readSupportFile(deliveryFile), recorded);
        EXPECT_TRUE(QDir(folders.directories().applicationSupport())
                        .entryList({ QString::fromLatin1(deliveryFile) + QStringLiteral(".unreadable-*") }, QDir::Files)
                        .isEmpty());
    }
}

TEST(WeeklyReportDelivery, AFailedMarkReachesTheCaller)
{
    const test::TempAppDirectories folders;
    // A file where the folder should be makes the write fail.
    const QString support = folders.directories().applicationSupport();
    QDir(support).removeRecursively();
    test::writeFixtureFile(support, "not a folder");
    WeeklyReportService service(fileStore(folders));
    EXPECT_THROW(test::waitFor(service.markDelivered(reportAt(test::reportNow()))), StoreError);
}

// A record that holds no time, or that was never read, is kept aside as it was by the next delivery
// recorded over it; one read or written in this run is simply replaced.
TEST(WeeklyReportDelivery, AMarkKeepsAsideARecordItCouldNotUseOrNeverRead)
{
    const WeeklyReport report = reportAt(localTime("2024-05-08T09:00:00"));
    const auto keptAside = [](const test::TempAppDirectories &folders) {
        return QDir(folders.directories().applicationSupport())
            .entryList({ QString::fromLatin1(deliveryFile) + QStringLiteral(".unreadable-*") }, QDir::Files);
    };
    struct Case {
        const char *name;
        QByteArray file;
        bool read;
        bool keptAside;
    };
    const Case cases[] = {
        { "not a time, read", "last tuesday", true, true },
        { "a time, never read", "2024-04-01T09:00:00Z", false, true },
        { "a time, read", "2024-04-01T09:00:00Z", true, false },
        { "empty, read", QByteArray(), true, false },
        // A time takes a few dozen bytes: a larger file is not the record's and is not read.
        { "a time in a file larger than any record, read", "2024-04-01T09:00:00Z" + QByteArray(5000, ' '), true, true },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const test::TempAppDirectories folders;
        folders.writeSupportFile(deliveryFile, c.file);
        WeeklyReportService service(fileStore(folders));
        if (c.read)
            test::waitFor(service.shouldDeliver(report));
        test::waitFor(service.markDelivered(report));
        test::waitFor(service.markDelivered(report));
        const QStringList aside = keptAside(folders);
        ASSERT_EQ(aside.size(), c.keptAside ? 1 : 0);
        if (c.keptAside) {
            EXPECT_EQ(folders.readSupportFile(aside[0]), c.file);
        }
        EXPECT_EQ(parseIsoInstant(QString::fromUtf8(folders.readSupportFile(deliveryFile))), report.end);
    }
}

TEST(WeeklyReportExport, WritesMarkdownAndHtmlAndGivesTheMarkdownPath)
{
    const test::TempAppDirectories folders;
    const QString directory = folders.root() + QStringLiteral("/Downloads/new");
    WeeklyReportService service(fileStore(folders));
    const WeeklyReport report = reportAt(localTime("2024-05-08T09:00:00"));

    const QString path = test::waitFor(service.exportReport(report, directory));
    const QString base = directory + QStringLiteral("/lagwarden-weekly_2024-05-01_to_2024-05-08");
    EXPECT_EQ(path, base + QStringLiteral(".md"));
    EXPECT_EQ(test::readFile(base + QStringLiteral(".md")), report.toMarkdown().toUtf8());
    EXPECT_EQ(test::readFile(base + QStringLiteral(".html")), ReportHtmlRenderer::weeklyReportToHtml(report).toUtf8());
    EXPECT_EQ(QDir(directory).entryList(QDir::Files).size(), 2);
}

TEST(WeeklyReportExport, PassesFileFailuresThrough)
{
    const test::TempAppDirectories folders;
    const QString blocker = folders.root() + QStringLiteral("/Downloads");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    WeeklyReportService service(fileStore(folders));
    EXPECT_THROW(test::waitFor(service.exportReport(reportAt(test::reportNow()), blocker)), StoreError);
}

} // namespace
} // namespace lagwarden
