#include "services/weekly_report_service.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include "core/atomic_file.h"
#include "report_fixtures.h"
#include "services/report_html_renderer.h"
#include "support/temp_app_directories.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using test::localTime;
using test::reportResult;

constexpr char deliveryFile[] = "weekly-report-delivery.txt";

// A report of one test taken a day before `now`.
WeeklyReport reportAt(Instant now)
{
    ConnectionTestResult result = reportResult("2024-05-06T09:00:00", 80, 10, 10, 12);
    result.timestamp = now.addSeconds(-86400);
    return *WeeklyReport::from({ result }, {}, {}, now);
}

std::unique_ptr<WeeklyReportDeliveryStore> fileStore(const test::TempAppDirectories &folders)
{
    return std::make_unique<FileWeeklyReportDeliveryStore>(folders.directories());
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
    EXPECT_FALSE(
        QFileInfo::exists(folders.directories().supportFile(QStringLiteral("weekly-report-delivery.txt.tmp"))));
}

TEST(WeeklyReportDelivery, AFailedMarkReachesTheCaller)
{
    const test::TempAppDirectories folders;
    // A folder where the record should be makes the rename fail.
    QDir().mkpath(folders.directories().supportFile(deliveryFile));
    WeeklyReportService service(fileStore(folders));
    EXPECT_THROW(test::waitFor(service.markDelivered(reportAt(test::reportNow()))), StoreError);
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
