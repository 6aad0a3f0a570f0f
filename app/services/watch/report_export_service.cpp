#include "services/watch/report_export_service.h"

#include <algorithm>
#include <cstring>

#include <QFileInfo>

#include "core/atomic_file.h"
#include "core/save_chain.h"
#include "services/watch/report_html_renderer.h"

namespace lagwarden {

namespace {

constexpr qsizetype maxSlugLength = 40;

// The system's message of a file failure when it has one, else the failure's own text.
QString reasonOf(const StoreError &error)
{
    if (error.errorNumber() != 0)
        return QString::fromLocal8Bit(std::strerror(error.errorNumber()));
    return QString::fromStdString(error.what());
}

QString contentFor(const EvidenceReport &report, const std::optional<ReportBrand> &brand, ReportFormat format)
{
    switch (format) {
    case ReportFormat::markdown:
        return report.toMarkdown(brand);
    case ReportFormat::csv:
        return report.toCsv();
    case ReportFormat::html:
        return ReportHtmlRenderer::evidenceReportToHtml(report, brand);
    }
    return {};
}

} // namespace

QString fileExtension(ReportFormat format)
{
    switch (format) {
    case ReportFormat::markdown:
        return QStringLiteral("md");
    case ReportFormat::csv:
        return QStringLiteral("csv");
    case ReportFormat::html:
        return QStringLiteral("html");
    }
    return {};
}

const QList<ReportFormat> &ReportExportService::defaultFormats()
{
    static const QList<ReportFormat> formats { ReportFormat::markdown, ReportFormat::csv, ReportFormat::html };
    return formats;
}

QCoro::Task<ExportedReport> ReportExportService::exportReport(
    EvidenceReport report, QString directory, std::optional<ReportBrand> brand, QList<ReportFormat> formats) const
{
    if (formats.isEmpty())
        throw ReportExportException(QStringLiteral("No formats were requested."));
    try {
        ensureFolder(directory);
    } catch (const StoreError &error) {
        throw ReportExportException(QStringLiteral("Could not create %1: %2").arg(directory, reasonOf(error)));
    }

    QStringList extensions;
    for (const ReportFormat format : formats)
        extensions.append(fileExtension(format));
    const QString baseName = unusedBaseName(directory, fileNameFor(report), extensions);
    ExportedReport exported;
    exported.directory = directory;
    SaveChain writes;
    for (const ReportFormat format : formats) {
        const QString path = directory + QLatin1Char('/') + baseName + QLatin1Char('.') + fileExtension(format);
        QByteArray bytes = contentFor(report, brand, format).toUtf8();
        std::optional<QString> failure;
        try {
            co_await writes.write(path, std::move(bytes));
        } catch (const StoreError &error) {
            failure = reasonOf(error);
        }
        if (failure)
            throw ReportExportException(QStringLiteral("Could not write %1: %2").arg(path, *failure));
        exported.paths.append(path);
    }
    co_return exported;
}

QCoro::Task<QString> ReportExportService::exportMarkdown(QString markdown, QString directory, QString baseName) const
{
    try {
        ensureFolder(directory);
    } catch (const StoreError &error) {
        throw ReportExportException(QStringLiteral("Could not create %1: %2").arg(directory, reasonOf(error)));
    }
    const QString path = directory + QLatin1Char('/')
        + unusedBaseName(directory, baseName, { fileExtension(ReportFormat::markdown) }) + QStringLiteral(".md");
    SaveChain writes;
    std::optional<QString> failure;
    try {
        co_await writes.write(path, markdown.toUtf8());
    } catch (const StoreError &error) {
        failure = reasonOf(error);
    }
    if (failure)
        throw ReportExportException(QStringLiteral("Could not write %1: %2").arg(path, *failure));
    co_return path;
}

QString ReportExportService::unusedBaseName(
    const QString &directory, const QString &baseName, const QStringList &extensions)
{
    // A file of the name is an earlier export (or the user's own) and is kept. A folder of the name is
    // neither: no write can take its place, so the export names the path it could not write instead.
    const auto taken = [&](const QString &name) {
        return std::any_of(extensions.cbegin(), extensions.cend(), [&](const QString &extension) {
            const QFileInfo entry(directory + QLatin1Char('/') + name + QLatin1Char('.') + extension);
            return entry.exists() && !entry.isDir();
        });
    };
    QString name = baseName;
    for (int n = 2; taken(name); ++n)
        name = baseName + QLatin1Char('-') + QString::number(n);
    return name;
}

QString ReportExportService::fileNameFor(const EvidenceReport &report)
{
    QString name = QStringLiteral("lagwarden-report_");
    if (const auto slug = _slug(report.isp))
        name += *slug + QLatin1Char('_');
    return name + EvidenceReport::_date(report.start) + QStringLiteral("_to_") + EvidenceReport::_date(report.end);
}

std::optional<QString> ReportExportService::_slug(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    QString slug;
    bool inRun = false;
    for (const QChar c : text->toLower()) {
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))) {
            slug += c;
            inRun = false;
        } else if (!inRun) {
            slug += QLatin1Char('-');
            inRun = true;
        }
    }
    while (slug.startsWith(QLatin1Char('-')))
        slug.remove(0, 1);
    while (slug.endsWith(QLatin1Char('-')))
        slug.chop(1);
    if (slug.isEmpty())
        return std::nullopt;
    return slug.left(maxSlugLength);
}

} // namespace lagwarden
