#include "services/watch/report_export_service.h"

#include <cerrno>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "report_fixtures.h"
#include "services/watch/report_html_renderer.h"
#include "support/read_only_folder.h"
#include "support/temporary_files.h"
#include "support/wait_for.h"

namespace lagwarden {
namespace {

using test::reportResult;

EvidenceReport fixedReport()
{
    return *EvidenceReport::fromHistory(test::threeResultHistory(), test::reportNow());
}

QString exportFailure(const ReportExportService &service, const EvidenceReport &report, const QString &directory,
    QList<ReportFormat> formats = ReportExportService::defaultFormats())
{
    try {
        test::waitFor(service.exportReport(report, directory, std::nullopt, std::move(formats)));
    } catch (const ReportExportException &error) {
        return error.message();
    }
    return QStringLiteral("(no failure)");
}

QStringList filesIn(const QString &directory)
{
    return QDir(directory).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(ReportExportSlug, KeepsLettersAndDigitsJoinedByHyphens)
{
    struct Case {
        std::optional<QString> provider;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        { QStringLiteral("Acme Fiber (West)"), QStringLiteral("acme-fiber-west") },
        { QStringLiteral("--Ünï Net 2.0--"), QStringLiteral("n-net-2-0") },
        { QStringLiteral("../../etc/passwd"), QStringLiteral("etc-passwd") },
        { QStringLiteral("(&*)"), std::nullopt },
        { QString(), std::nullopt },
        { std::nullopt, std::nullopt },
        { QString(60, QLatin1Char('A')), QString(40, QLatin1Char('a')) },
        // The cut can leave a hyphen at the end.
        { QString(39, QLatin1Char('b')) + QStringLiteral(" cd"), QString(39, QLatin1Char('b')) + QLatin1Char('-') },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.provider.value_or(QStringLiteral("(none)")).toStdString());
        EXPECT_EQ(ReportExportService::_slug(c.provider), c.expected);
    }
}

TEST(ReportExportFileName, NamesTheProviderAndThePeriod)
{
    EvidenceReport report = fixedReport();
    EXPECT_EQ(ReportExportService::fileNameFor(report),
        QStringLiteral("lagwarden-report_acme-fiber-west_2024-05-01_to_2024-05-07"));
    report.isp = std::nullopt;
    EXPECT_EQ(ReportExportService::fileNameFor(report), QStringLiteral("lagwarden-report_2024-05-01_to_2024-05-07"));
}

TEST(ReportExport, WritesEveryFormatIntoANewFolder)
{
    QTemporaryDir root;
    const QString directory = root.path() + QStringLiteral("/Downloads/reports");
    const EvidenceReport report = fixedReport();
    const auto brand = ReportBrand::create(std::nullopt, QStringLiteral("Acme IT"));
    const ReportExportService service;

    const ExportedReport exported = test::waitFor(service.exportReport(report, directory, brand));
    const QString base = directory + QStringLiteral("/lagwarden-report_acme-fiber-west_2024-05-01_to_2024-05-07");
    EXPECT_EQ(exported, (ExportedReport { { base + ".md", base + ".csv", base + ".html" }, directory }));
    EXPECT_EQ(test::readFile(base + ".md"), report.toMarkdown(brand).toUtf8());
    EXPECT_EQ(test::readFile(base + ".csv"), report.toCsv().toUtf8());
    EXPECT_EQ(test::readFile(base + ".html"), ReportHtmlRenderer::evidenceReportToHtml(report, brand).toUtf8());
    // No temporary file stays behind.
    EXPECT_EQ(filesIn(directory).size(), 3);
}

// An export never replaces another: a second export of the same report (or of another whose name it would
// take) gets the first free "-2", "-3" after the name, and what else the folder holds stays.
TEST(ReportExport, KeepsEarlierExportsAndWhatElseTheFolderHolds)
{
    QTemporaryDir root;
    const QString directory = root.path();
    QFile other(directory + QStringLiteral("/notes.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("mine");
    other.close();
    const EvidenceReport report = fixedReport();
    const ReportExportService service;

    test::waitFor(service.exportReport(report, directory));
    const QString first = directory + QStringLiteral("/lagwarden-report_acme-fiber-west_2024-05-01_to_2024-05-07");
    const QByteArray firstHtml = test::readFile(first + QStringLiteral(".html"));
    const auto brand = ReportBrand::create(std::nullopt, QStringLiteral("Second Run"));
    const ExportedReport second = test::waitFor(service.exportReport(report, directory, brand, { ReportFormat::html }));
    ASSERT_EQ(second.paths.size(), 1);
    EXPECT_EQ(second.paths[0], first + QStringLiteral("-2.html"));
    EXPECT_EQ(test::readFile(second.paths[0]), ReportHtmlRenderer::evidenceReportToHtml(report, brand).toUtf8());
    EXPECT_EQ(test::readFile(first + QStringLiteral(".html")), firstHtml);
    const ExportedReport third = test::waitFor(service.exportReport(report, directory));
    EXPECT_EQ(third.paths[0], first + QStringLiteral("-3.md"));
    EXPECT_EQ(filesIn(directory),
        (QStringList { "lagwarden-report_acme-fiber-west_2024-05-01_to_2024-05-07-2.html",
            "lagwarden-report_acme-fiber-west_2024-05-01_to_2024-05-07-3.csv",
            "lagwarden-report_acme-fiber-west_2024-05-01_to_2024-05-07-3.html",
            "lagwarden-report_acme-fiber-west_2024-05-01_to_2024-05-07-3.md",
            "lagwarden-report_acme-fiber-west_2024-05-01_to_2024-05-07.csv",
            "lagwarden-report_acme-fiber-west_2024-05-01_to_2024-05-07.html",
            "lagwarden-report_acme-fiber-west_2024-05-01_to_2024-05-07.md", "notes.txt" }));
    EXPECT_EQ(test::readFile(directory + QStringLiteral("/notes.txt")), QByteArray("mine"));
}

// A Markdown document of its own (the full check's) takes a free name the same way.
TEST(ReportExport, WritesOneMarkdownDocumentUnderAFreeName)
{
    QTemporaryDir root;
    const QString directory = root.path() + QStringLiteral("/Downloads");
    const ReportExportService service;
    const QString path
        = test::waitFor(service.exportMarkdown(QStringLiteral("# One\n"), directory, QStringLiteral("scan")));
    EXPECT_EQ(path, directory + QStringLiteral("/scan.md"));
    const QString again
        = test::waitFor(service.exportMarkdown(QStringLiteral("# Two\n"), directory, QStringLiteral("scan")));
    EXPECT_EQ(again, directory + QStringLiteral("/scan-2.md"));
    EXPECT_EQ(test::readFile(path), QByteArray("# One\n"));
    EXPECT_EQ(test::readFile(again), QByteArray("# Two\n"));
}

TEST(ReportExport, RefusesAnEmptyListOfFormatsBeforeTouchingTheDisk)
{
    QTemporaryDir root;
    const QString directory = root.path() + QStringLiteral("/never");
    EXPECT_EQ(exportFailure(ReportExportService(), fixedReport(), directory, {}),
        QStringLiteral("No formats were requested."));
    EXPECT_FALSE(QFileInfo::exists(directory));
}

TEST(ReportExport, NamesTheFolderItCouldNotCreate)
{
    QTemporaryDir root;
    const QString blocker = root.path() + QStringLiteral("/Downloads");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString directory = blocker + QStringLiteral("/reports");
    EXPECT_EQ(exportFailure(ReportExportService(), fixedReport(), directory),
        QStringLiteral("Could not create %1: %2").arg(directory, QString::fromLocal8Bit(std::strerror(ENOTDIR))));
}

TEST(ReportExport, NamesTheFileItCouldNotWriteAndKeepsTheFormatsBeforeIt)
{
    QTemporaryDir root;
    const QString base = root.path() + QStringLiteral("/lagwarden-report_acme-fiber-west_2024-05-01_to_2024-05-07");
    // A folder in the place of the CSV makes its write fail.
    ASSERT_TRUE(QDir().mkpath(base + QStringLiteral(".csv/inside")));
    EXPECT_EQ(exportFailure(ReportExportService(), fixedReport(), root.path()),
        QStringLiteral("Could not write %1.csv: %2").arg(base, QString::fromLocal8Bit(std::strerror(EISDIR))));
    EXPECT_EQ(test::readFile(base + QStringLiteral(".md")), fixedReport().toMarkdown().toUtf8());
    EXPECT_TRUE(QFileInfo(base + QStringLiteral(".csv")).isDir());
    EXPECT_TRUE(test::temporaryFilesOf(base + QStringLiteral(".csv")).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral(".html")));
}

TEST(ReportExport, FailsWithTheSystemsReasonInAReadOnlyFolder)
{
    QTemporaryDir root;
    const QString directory = root.path() + QStringLiteral("/Downloads");
    const test::ReadOnlyFolder folder(directory);
    if (!folder.readOnly())
        GTEST_SKIP() << "this file system cannot make a folder read-only for root";
    const EvidenceReport report
        = *EvidenceReport::fromHistory({ reportResult("2024-05-01T09:00:00", 80, 10, 10, 12) }, test::reportNow());
    EXPECT_EQ(exportFailure(ReportExportService(), report, directory),
        QStringLiteral("Could not write %1/lagwarden-report_2024-05-01_to_2024-05-01.md: %2")
            .arg(directory, QString::fromLocal8Bit(std::strerror(folder.expectedError()))));
    EXPECT_TRUE(filesIn(directory).isEmpty());
}

} // namespace
} // namespace lagwarden
