#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QList>
#include <QString>

#include "core/enum_names.h"
#include "core/instant.h"
#include "core/json.h"

namespace lagwarden {

class AppLocalizations;

// What a storage finding is about. Stored by name; a name that is not one of these reads as `caches`.
enum class StorageCategory {
    snapshots,
    caches,
    developerTools,
    deviceBackups,
    mail,
    containers,
    trash,
    downloads,
    games,
    previousInstall,
    unclassified,
};

// Whether what a finding holds may go. The order matters: reclaim refusals are decided by it. A stored
// name that is not one of these reads as `reviewFirst`.
enum class ReclaimSafety { systemManaged, safeToDelete, reviewFirst, relocatable };

// The follow-up a screen offers for a diagnostic. Unknown stored names read as `none`.
enum class StorageDiagnosticAction {
    none,
    softwareUpdate,
    simulators,
    storage,
    externalApps,
    docker,
    deviceBackups,
    adobeMediaCache,
    androidDevices,
    ollamaModels,
    huggingFace,
    parallels,
};

// The risk of deleting what a diagnostic found. Unknown stored names read as `unknown`.
enum class StorageRisk { safeWithConditions, reviewFirst, doNotDelete, unknown };

// How sure an assessment is. Unknown stored names read as `low`.
enum class StorageConfidence { low, medium, high };

constexpr auto enumNames(StorageCategory)
{
    return std::to_array<EnumName<StorageCategory>>({
        { StorageCategory::snapshots, "snapshots" },
        { StorageCategory::caches, "caches" },
        { StorageCategory::developerTools, "developerTools" },
        { StorageCategory::deviceBackups, "deviceBackups" },
        { StorageCategory::mail, "mail" },
        { StorageCategory::containers, "containers" },
        { StorageCategory::trash, "trash" },
        { StorageCategory::downloads, "downloads" },
        { StorageCategory::games, "games" },
        { StorageCategory::previousInstall, "previousInstall" },
        { StorageCategory::unclassified, "unclassified" },
    });
}
constexpr auto enumNames(ReclaimSafety)
{
    return std::to_array<EnumName<ReclaimSafety>>({
        { ReclaimSafety::systemManaged, "systemManaged" },
        { ReclaimSafety::safeToDelete, "safeToDelete" },
        { ReclaimSafety::reviewFirst, "reviewFirst" },
        { ReclaimSafety::relocatable, "relocatable" },
    });
}
constexpr auto enumNames(StorageDiagnosticAction)
{
    return std::to_array<EnumName<StorageDiagnosticAction>>({
        { StorageDiagnosticAction::none, "none" },
        { StorageDiagnosticAction::softwareUpdate, "softwareUpdate" },
        { StorageDiagnosticAction::simulators, "simulators" },
        { StorageDiagnosticAction::storage, "storage" },
        { StorageDiagnosticAction::externalApps, "externalApps" },
        { StorageDiagnosticAction::docker, "docker" },
        { StorageDiagnosticAction::deviceBackups, "deviceBackups" },
        { StorageDiagnosticAction::adobeMediaCache, "adobeMediaCache" },
        { StorageDiagnosticAction::androidDevices, "androidDevices" },
        { StorageDiagnosticAction::ollamaModels, "ollamaModels" },
        { StorageDiagnosticAction::huggingFace, "huggingFace" },
        { StorageDiagnosticAction::parallels, "parallels" },
    });
}
constexpr auto enumNames(StorageRisk)
{
    return std::to_array<EnumName<StorageRisk>>({
        { StorageRisk::safeWithConditions, "safeWithConditions" },
        { StorageRisk::reviewFirst, "reviewFirst" },
        { StorageRisk::doNotDelete, "doNotDelete" },
        { StorageRisk::unknown, "unknown" },
    });
}
constexpr auto enumNames(StorageConfidence)
{
    return std::to_array<EnumName<StorageConfidence>>({
        { StorageConfidence::low, "low" },
        { StorageConfidence::medium, "medium" },
        { StorageConfidence::high, "high" },
    });
}

// A time as a stored record holds it: the instant and the form of its text, UTC ("…Z"; an offset also
// reads as UTC) or local wall-clock time without a zone, so that writing it back keeps that form.
struct StorageTimestamp {
    Instant at;
    bool utc = false;

    static StorageTimestamp local(Instant at) { return { at, false }; }
    static StorageTimestamp inUtc(Instant at) { return { at, true }; }
    // No value for text that is not ISO-8601.
    static std::optional<StorageTimestamp> parse(const QString &text);
    QString toIsoString() const;
    friend bool operator==(const StorageTimestamp &, const StorageTimestamp &) = default;
};

// Readers of the records below: a field of the wrong type makes the whole record unreadable (they throw
// JsonReadError, and the caller drops the record); missing fields take their defaults.

// One folder or file of a finding or diagnostic.
struct StorageItem {
    QString name;
    QString path;
    qint64 bytes = 0;

    Json toJson() const;
    static StorageItem fromJson(const Json &json);
    friend bool operator==(const StorageItem &, const StorageItem &) = default;
};

// One thing the storage scan found, with what may be done about it.
struct StorageFinding {
    StorageCategory category = StorageCategory::caches;
    QString title;
    QString path;
    qint64 bytes = 0;
    ReclaimSafety safety = ReclaimSafety::reviewFirst;
    QString explanation;
    std::optional<QString> action; // the suggested next step
    std::optional<qint64> itemCount; // how many things it stands for (local snapshots)
    QList<StorageItem> items;

    Json toJson() const;
    static StorageFinding fromJson(const Json &json);
    friend bool operator==(const StorageFinding &, const StorageFinding &) = default;
};

// One volume: `letter` is its mount point, a single slash for the startup disk.
struct StorageDrive {
    QString letter;
    std::optional<QString> label;
    qint64 totalBytes = 0;
    qint64 freeBytes = 0;
    bool isSystem = false;

    Json toJson() const;
    static StorageDrive fromJson(const Json &json);
    friend bool operator==(const StorageDrive &, const StorageDrive &) = default;
};

// The service's explanation of one diagnostic, for the assessment key it answers.
struct StorageAiExplanation {
    QString key;
    StorageRisk risk = StorageRisk::unknown;
    StorageConfidence confidence = StorageConfidence::low;
    QString explanation;
    // Missing or unreadable in a stored record: the epoch, so it counts as expired.
    StorageTimestamp expiresAt;
    bool reviewed = false;
    bool fromCache = false;

    Json toJson() const;
    static StorageAiExplanation fromJson(const Json &json);
    friend bool operator==(const StorageAiExplanation &, const StorageAiExplanation &) = default;
};

// The coarse facts of a diagnostic that its assessment depends on, in their order ("age", "state",
// "availability" for simulators; empty for every other diagnostic).
using StorageAssessmentContext = std::vector<std::pair<QString, QString>>;

// One macOS storage diagnostic of an insight.
struct StorageDiagnostic {
    QString id; // "mac." + its kind
    QString title;
    QString explanation;
    std::optional<qint64> bytes;
    QList<StorageItem> items;
    StorageDiagnosticAction action = StorageDiagnosticAction::none;
    bool isPartial = false; // some of the evidence was unreadable or not fully measured
    StorageAssessmentContext assessmentContext;
    std::optional<StorageAiExplanation> aiExplanation;

    // The context value under `name`; none when absent.
    std::optional<QString> contextValue(const QString &name) const;

    Json toJson() const;
    static StorageDiagnostic fromJson(const Json &json);
    friend bool operator==(const StorageDiagnostic &, const StorageDiagnostic &) = default;
};

// The result of one storage scan, kept in the state file as "lastStorageInsight". A changed insight is a
// new value.
struct StorageInsight {
    QList<StorageFinding> findings; // largest first, as the scan produced them
    QList<StorageDiagnostic> diagnostics;
    StorageTimestamp scannedAt; // local time of the scan
    QList<StorageDrive> drives;
    bool isDeepScan = false;
    bool sawFilesystem = true; // the scan could see the user's files

    QList<StorageFinding> largestFirst() const;
    qint64 safelyReclaimableBytes() const;
    qint64 reviewableBytes() const;
    qint64 relocatableBytes() const;
    StorageInsight withDiagnostics(QList<StorageDiagnostic> diagnostics) const;

    Json toJson() const;
    // Throws JsonReadError when the object does not read as an insight.
    static StorageInsight fromJson(const Json &json);
    friend bool operator==(const StorageInsight &, const StorageInsight &) = default;
};

// "1023 B", "1.5 KB", "150 MB", "2048 TB": one decimal below 100, none from 100 up, 1024 to the next
// unit. The English units, for texts that stay English (reports, the assistant's evidence).
QString formatBytes(qint64 bytes);
// The same in the catalog's units, for what the screens show: "150 МБ" in Russian.
QString formatBytes(qint64 bytes, const AppLocalizations &strings);

} // namespace lagwarden
