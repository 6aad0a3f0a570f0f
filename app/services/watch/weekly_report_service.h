#pragma once

#include <memory>
#include <optional>

#include <QString>

#include <qcoro/qcorotask.h>

#include "core/app_directories.h"
#include "core/instant.h"
#include "core/save_chain.h"
#include "models/watch/weekly_report.h"
#include "services/app_data/json_file_store.h"

namespace lagwarden {

class Clock;

// Where the time of the last weekly delivery is kept.
class WeeklyReportDeliveryStore {
public:
    virtual ~WeeklyReportDeliveryStore() = default;
    // Never fails: nothing when no delivery is recorded or the record cannot be read.
    virtual QCoro::Task<std::optional<Instant>> lastDeliveredAt() = 0;
    // Throws StoreError when the time cannot be stored.
    virtual QCoro::Task<void> markDelivered(Instant at) = 0;
};

// The delivery record's file: its whole content is one ISO-8601 time in UTC (none: empty).
struct WeeklyReportDeliveryCodec {
    using Value = std::optional<Instant>;
    static constexpr bool plainFile = true;
    static QByteArray encode(const std::optional<Instant> &at);
    static std::optional<std::optional<Instant>> decode(const QByteArray &bytes, bool &whole);
};

// Keeps "weekly-report-delivery.txt" in the application-support folder. A file that holds anything but a
// time, or that this run has not read, is kept aside before a delivery is recorded over it.
class FileWeeklyReportDeliveryStore final : public WeeklyReportDeliveryStore {
public:
    // `clock` stamps a file that is kept aside.
    FileWeeklyReportDeliveryStore(AppDirectories directories, const Clock &clock);

    QCoro::Task<std::optional<Instant>> lastDeliveredAt() override;
    QCoro::Task<void> markDelivered(Instant at) override;

private:
    JsonFileStore<WeeklyReportDeliveryCodec> _file;
};

// Decides when the weekly report is due and writes it to disk. The controller makes one for the life of
// the process over a FileWeeklyReportDeliveryStore. A delivery records the report's end and the next
// report is due once that lies before its start, so at most one delivery falls in any seven days.
class WeeklyReportService {
public:
    explicit WeeklyReportService(std::unique_ptr<WeeklyReportDeliveryStore> deliveryStore);

    // On the first run, when nothing is recorded yet: records `now` in place of a delivery, so that the
    // first report comes a week after the first run rather than with its first test. Whether it did. The
    // record is written behind the caller's back (a failure is reported as detached work's are, and the
    // next run counts again); a delivery marked later is written after it.
    QCoro::Task<bool> startCountingOnFirstRun(Instant now);
    // True when no delivery is recorded or the recorded one lies before the report's start.
    QCoro::Task<bool> shouldDeliver(WeeklyReport report);
    // Records the report's end as the delivery time; throws StoreError.
    QCoro::Task<void> markDelivered(WeeklyReport report);
    // Writes "lagwarden-weekly_<start date>_to_<end date>" as .md and .html into the folder (created when
    // missing), each through a temporary file and a rename, and gives the Markdown file's path. Throws
    // StoreError.
    QCoro::Task<QString> exportReport(WeeklyReport report, QString directory);

private:
    std::unique_ptr<WeeklyReportDeliveryStore> _deliveryStore;
};

} // namespace lagwarden
