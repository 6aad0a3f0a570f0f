#include "models/this_pc/storage_insight.h"

#include <algorithm>
#include <array>

#include "core/number_format.h"
#include "l10n/generated/app_localizations.h"
#include "models/app/json_read_error.h"

namespace lagwarden {

namespace {

// An enumeration stored by name: a name it does not know, or a value that is not a text, takes the
// fallback (a stored value from a newer version must not cost the record).
template <typename Enum> Enum readName(const Json &json, const char *key, Enum fallback)
{
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
        return fallback;
    return parse<Enum>(it->template get_ref<const std::string &>()).value_or(fallback);
}

// An ISO-8601 time; missing, not a text or not readable gives the epoch in local time.
StorageTimestamp readTime(const Json &json, const char *key)
{
    const auto it = json.find(key);
    if (it != json.end() && it->is_string()) {
        if (auto time = StorageTimestamp::parse(json::toQString(it->get_ref<const std::string &>())))
            return *time;
    }
    return StorageTimestamp::local(Instant());
}

// The elements of a list that must hold only objects; anything else, or a value that is no list, makes the
// record unreadable.
template <typename Read> auto readObjects(const Json &json, const char *key, Read read)
{
    QList<std::invoke_result_t<Read, const Json &>> items;
    if (const Json *array = field::array(json, key)) {
        for (const Json &entry : *array) {
            if (!entry.is_object())
                throw JsonReadError(std::string("an entry of \"") + key + "\" is not an object");
            items.append(read(entry));
        }
    }
    return items;
}

// The same for a list whose elements of other kinds are skipped.
template <typename Read> auto readSomeObjects(const Json &json, const char *key, Read read)
{
    QList<std::invoke_result_t<Read, const Json &>> items;
    if (const Json *array = field::array(json, key)) {
        for (const Json &entry : *array) {
            if (entry.is_object())
                items.append(read(entry));
        }
    }
    return items;
}

bool readFlag(const Json &json, const char *key, bool fallback)
{
    return field::boolean(json, key).value_or(fallback);
}

template <typename T> Json listJson(const QList<T> &items)
{
    Json list = Json::array();
    for (const T &item : items)
        list.push_back(item.toJson());
    return list;
}

template <typename T> Json optionalText(const std::optional<T> &value)
{
    return value ? json::string(*value) : Json(nullptr);
}

} // namespace

std::optional<StorageTimestamp> StorageTimestamp::parse(const QString &text)
{
    const std::optional<Instant> at = parseIsoInstant(text);
    if (!at)
        return std::nullopt;
    // A zone is what follows the time of day: "Z", or a sign after the "T" (the date's own hyphens come
    // before it).
    const QString trimmed = text.trimmed();
    const qsizetype timeStart = std::max(trimmed.indexOf(QLatin1Char('T')), trimmed.indexOf(QLatin1Char(' ')));
    bool utc = trimmed.endsWith(QLatin1Char('Z')) || trimmed.endsWith(QLatin1Char('z'));
    if (!utc && timeStart > 0) {
        const QString time = trimmed.mid(timeStart + 1);
        utc = time.contains(QLatin1Char('+')) || time.contains(QLatin1Char('-'));
    }
    return StorageTimestamp { *at, utc };
}

QString StorageTimestamp::toIsoString() const
{
    return utc ? formatIsoUtc(at, IsoFraction::millisecondsOrMicroseconds)
               : formatIsoLocal(at, IsoFraction::millisecondsOrMicroseconds);
}

Json StorageItem::toJson() const
{
    return Json { { "name", json::string(name) }, { "path", json::string(path) }, { "bytes", bytes } };
}

StorageItem StorageItem::fromJson(const Json &json)
{
    return { field::text(json, "name").value_or(QString()), field::text(json, "path").value_or(QString()),
        field::whole(json, "bytes").value_or(0) };
}

Json StorageFinding::toJson() const
{
    Json json;
    json["category"] = json::string(nameOf(category));
    json["title"] = json::string(title);
    json["path"] = json::string(path);
    json["bytes"] = bytes;
    json["safety"] = json::string(nameOf(safety));
    json["explanation"] = json::string(explanation);
    json["action"] = optionalText(action);
    json["itemCount"] = itemCount ? Json(*itemCount) : Json(nullptr);
    json["items"] = listJson(items);
    return json;
}

StorageFinding StorageFinding::fromJson(const Json &json)
{
    StorageFinding finding;
    finding.category = readName(json, "category", StorageCategory::caches);
    finding.title = field::text(json, "title").value_or(QString());
    finding.path = field::text(json, "path").value_or(QString());
    finding.bytes = field::whole(json, "bytes").value_or(0);
    finding.safety = readName(json, "safety", ReclaimSafety::reviewFirst);
    finding.explanation = field::text(json, "explanation").value_or(QString());
    finding.action = field::text(json, "action");
    finding.itemCount = field::whole(json, "itemCount");
    finding.items = readObjects(json, "items", StorageItem::fromJson);
    return finding;
}

Json StorageDrive::toJson() const
{
    Json json;
    json["letter"] = json::string(letter);
    json["label"] = optionalText(label);
    json["totalBytes"] = totalBytes;
    json["freeBytes"] = freeBytes;
    json["isSystem"] = isSystem;
    return json;
}

StorageDrive StorageDrive::fromJson(const Json &json)
{
    StorageDrive drive;
    drive.letter = field::text(json, "letter").value_or(QString());
    drive.label = field::text(json, "label");
    drive.totalBytes = field::whole(json, "totalBytes").value_or(0);
    drive.freeBytes = field::whole(json, "freeBytes").value_or(0);
    drive.isSystem = readFlag(json, "isSystem", false);
    return drive;
}

Json StorageAiExplanation::toJson() const
{
    Json json;
    json["key"] = json::string(key);
    json["risk"] = json::string(nameOf(risk));
    json["confidence"] = json::string(nameOf(confidence));
    json["explanation"] = json::string(explanation);
    json["expiresAt"] = json::string(expiresAt.toIsoString());
    json["reviewed"] = reviewed;
    json["fromCache"] = fromCache;
    return json;
}

StorageAiExplanation StorageAiExplanation::fromJson(const Json &json)
{
    StorageAiExplanation explanation;
    explanation.key = field::text(json, "key").value_or(QString());
    explanation.risk = readName(json, "risk", StorageRisk::unknown);
    explanation.confidence = readName(json, "confidence", StorageConfidence::low);
    explanation.explanation = field::text(json, "explanation").value_or(QString());
    explanation.expiresAt = readTime(json, "expiresAt");
    // Only the Boolean true counts, whatever else the service or the file holds.
    explanation.reviewed = json.value("reviewed", Json()) == Json(true);
    explanation.fromCache = json.value("fromCache", Json()) == Json(true);
    return explanation;
}

std::optional<QString> StorageDiagnostic::contextValue(const QString &name) const
{
    for (const auto &[key, value] : assessmentContext)
        if (key == name)
            return value;
    return std::nullopt;
}

Json StorageDiagnostic::toJson() const
{
    Json json;
    json["id"] = json::string(id);
    json["title"] = json::string(title);
    json["explanation"] = json::string(explanation);
    json["bytes"] = bytes ? Json(*bytes) : Json(nullptr);
    json["items"] = listJson(items);
    json["action"] = json::string(nameOf(action));
    json["isPartial"] = isPartial;
    Json context = Json::object();
    for (const auto &[key, value] : assessmentContext)
        context[key.toStdString()] = json::string(value);
    json["assessmentContext"] = std::move(context);
    if (aiExplanation)
        json["aiExplanation"] = aiExplanation->toJson();
    return json;
}

StorageDiagnostic StorageDiagnostic::fromJson(const Json &json)
{
    StorageDiagnostic diagnostic;
    diagnostic.id = field::text(json, "id").value_or(QString());
    diagnostic.title = field::text(json, "title").value_or(QString());
    diagnostic.explanation = field::text(json, "explanation").value_or(QString());
    diagnostic.bytes = field::whole(json, "bytes");
    diagnostic.items = readSomeObjects(json, "items", StorageItem::fromJson);
    diagnostic.action = readName(json, "action", StorageDiagnosticAction::none);
    diagnostic.isPartial = readFlag(json, "isPartial", false);
    if (const Json *context = field::object(json, "assessmentContext")) {
        for (const auto &[key, value] : context->items()) {
            diagnostic.assessmentContext.emplace_back(json::toQString(key),
                value.is_string() ? json::toQString(value.get_ref<const std::string &>()) : QStringLiteral("unknown"));
        }
    }
    if (const auto it = json.find("aiExplanation"); it != json.end() && it->is_object())
        diagnostic.aiExplanation = StorageAiExplanation::fromJson(*it);
    return diagnostic;
}

QList<StorageFinding> StorageInsight::largestFirst() const
{
    QList<StorageFinding> sorted = findings;
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const StorageFinding &a, const StorageFinding &b) { return a.bytes > b.bytes; });
    return sorted;
}

namespace {
qint64 bytesOf(const QList<StorageFinding> &findings, ReclaimSafety safety)
{
    qint64 sum = 0;
    for (const StorageFinding &finding : findings)
        if (finding.safety == safety)
            sum += finding.bytes;
    return sum;
}
} // namespace

qint64 StorageInsight::safelyReclaimableBytes() const
{
    return bytesOf(findings, ReclaimSafety::safeToDelete);
}

qint64 StorageInsight::reviewableBytes() const
{
    return bytesOf(findings, ReclaimSafety::reviewFirst);
}

qint64 StorageInsight::relocatableBytes() const
{
    return bytesOf(findings, ReclaimSafety::relocatable);
}

StorageInsight StorageInsight::withDiagnostics(QList<StorageDiagnostic> newDiagnostics) const
{
    StorageInsight copy = *this;
    copy.diagnostics = std::move(newDiagnostics);
    return copy;
}

Json StorageInsight::toJson() const
{
    Json json;
    json["findings"] = listJson(findings);
    json["scannedAt"] = json::string(scannedAt.toIsoString());
    json["sawFilesystem"] = sawFilesystem;
    json["drives"] = listJson(drives);
    json["isDeepScan"] = isDeepScan;
    json["diagnostics"] = listJson(diagnostics);
    return json;
}

StorageInsight StorageInsight::fromJson(const Json &json)
{
    if (!json.is_object())
        throw JsonReadError("a storage insight is not an object");
    StorageInsight insight;
    insight.findings = readObjects(json, "findings", StorageFinding::fromJson);
    insight.scannedAt = readTime(json, "scannedAt");
    insight.sawFilesystem = readFlag(json, "sawFilesystem", true);
    insight.drives = readObjects(json, "drives", StorageDrive::fromJson);
    insight.isDeepScan = readFlag(json, "isDeepScan", false);
    insight.diagnostics = readSomeObjects(json, "diagnostics", StorageDiagnostic::fromJson);
    return insight;
}

namespace {

QString bytesIn(qint64 bytes, const std::array<QString, 5> &units)
{
    if (bytes < 1024)
        return QString::number(bytes) + QLatin1Char(' ') + units[0];
    double value = double(bytes) / 1024.0;
    std::size_t unit = 1;
    while (value >= 1024.0 && unit < units.size() - 1) {
        value /= 1024.0;
        ++unit;
    }
    return formatFixed(value, value < 100.0 ? 1 : 0) + QLatin1Char(' ') + units[unit];
}

} // namespace

QString formatBytes(qint64 bytes)
{
    return bytesIn(bytes,
        { QStringLiteral("B"), QStringLiteral("KB"), QStringLiteral("MB"), QStringLiteral("GB"),
            QStringLiteral("TB") });
}

QString formatBytes(qint64 bytes, const AppLocalizations &strings)
{
    return bytesIn(bytes,
        { strings.unitBytes(), strings.unitKilobytes(), strings.unitMegabytes(), strings.unitGigabytes(),
            strings.unitTerabytes() });
}

} // namespace lagwarden
