#include "models/investigate/path_run.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>

#include "models/investigate/path_run_text.h"

namespace lagwarden {

namespace {

// The readers of one run share this: whether some value where a list belongs was of another kind.
struct ReadContext {
    bool wrongListKind = false;
};

Json timeJson(Instant instant)
{
    return json::string(formatPathRunTime(instant));
}

Json optionalTimeJson(const std::optional<Instant> &instant)
{
    return instant ? timeJson(*instant) : Json();
}

Json optionalReal(const std::optional<double> &value)
{
    return value ? Json(*value) : Json();
}

Json optionalBool(const std::optional<bool> &value)
{
    return value ? Json(*value) : Json();
}

Json optionalText(const std::optional<QString> &value)
{
    return value ? json::string(*value) : Json();
}

const Json *member(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

bool isAbsent(const Json *value)
{
    return !value || value->is_null();
}

// A time that is not a text, or text that does not parse, is no time.
std::optional<Instant> readTime(const Json *value)
{
    if (!value || !value->is_string())
        return std::nullopt;
    return parseIsoInstant(json::toQString(value->get<std::string>()));
}

// Absent or null gives an absent time; anything else must parse.
bool readOptionalTime(const Json &object, const char *key, std::optional<Instant> &out)
{
    const Json *value = member(object, key);
    if (isAbsent(value)) {
        out.reset();
        return true;
    }
    out = readTime(value);
    return out.has_value();
}

// Absent or null gives absent; otherwise a finite number of at least 0.
bool readMilliseconds(const Json &object, const char *key, std::optional<double> &out)
{
    const Json *value = member(object, key);
    out.reset();
    if (isAbsent(value))
        return true;
    if (!value->is_number())
        return false;
    const double number = value->get<double>();
    if (!std::isfinite(number) || number < 0)
        return false;
    out = number;
    return true;
}

bool readOptionalBool(const Json &object, const char *key, std::optional<bool> &out)
{
    const Json *value = member(object, key);
    out.reset();
    if (isAbsent(value))
        return true;
    if (!value->is_boolean())
        return false;
    out = value->get<bool>();
    return true;
}

std::optional<QString> readText(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value || !value->is_string())
        return std::nullopt;
    return json::toQString(value->get<std::string>());
}

// A non-negative integer that fits an int.
std::optional<int> readCount(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value || !value->is_number_integer())
        return std::nullopt;
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>() <= std::uint64_t(INT_MAX) ? std::optional<int>(value->get<int>())
                                                                     : std::nullopt;
    const qint64 number = value->get<qint64>();
    if (number < 0 || number > INT_MAX)
        return std::nullopt;
    return int(number);
}

// Every element of the list under `key` read by `read`. Absent or null is an empty list; one element that
// does not read makes the whole list (and so its parent) read as nothing; a value of another kind also
// marks the context.
template <typename Container, typename Read>
bool readRecords(const Json &object, const char *key, ReadContext &context, Container &out, Read read)
{
    const Json *value = member(object, key);
    if (isAbsent(value))
        return true;
    if (!value->is_array()) {
        context.wrongListKind = true;
        return false;
    }
    for (const Json &element : *value) {
        if (!element.is_object())
            return false;
        auto record = read(element, context);
        if (!record)
            return false;
        out.push_back(std::move(*record));
    }
    return true;
}

template <typename Records> Json listJson(const Records &records)
{
    Json list = Json::array();
    for (const auto &record : records)
        list.push_back(record.toJson());
    return list;
}

std::optional<HopSample> readSample(const Json &json, ReadContext &)
{
    return HopSample::fromJson(json);
}

std::optional<HopBucket> readBucket(const Json &json, ReadContext &)
{
    return HopBucket::fromJson(json);
}

std::optional<HopSeries> readSeries(const Json &json, ReadContext &context)
{
    const Json *hopJson = member(json, "hop");
    const auto hop = hopJson && hopJson->is_object() ? PathHop::fromJson(*hopJson) : std::nullopt;
    HopSeries series { hop.value_or(PathHop {}), {}, {} };
    // Both lists are looked at, so a list of the wrong kind is noticed even where something else does not read.
    const bool lists = readRecords(json, "samples", context, series.samples, readSample)
        & readRecords(json, "buckets", context, series.buckets, readBucket);
    if (!hop || !lists)
        return std::nullopt;
    return series;
}

std::optional<ProtocolSeries> readProtocol(const Json &json, ReadContext &context)
{
    const auto name = readText(json, "transport");
    const auto transport = name ? parse<ProbeTransport>(*name) : std::nullopt;
    const auto endpoint = readText(json, "endpoint");
    if (!transport || !endpoint || endpoint->size() > 32)
        return std::nullopt;
    ProtocolSeries series { *transport, *endpoint, {} };
    if (!readRecords(json, "samples", context, series.samples, readSample))
        return std::nullopt;
    return series;
}

std::optional<PathConnection> readConnection(const Json &json, ReadContext &)
{
    return PathConnection::fromJson(json);
}

std::optional<PathAnnotation> readAnnotation(const Json &json, ReadContext &)
{
    return PathAnnotation::fromJson(json);
}

const QStringList connectionTypes { QStringLiteral("wifi"), QStringLiteral("cellular"), QStringLiteral("wired"),
    QStringLiteral("vpn"), QStringLiteral("other"), QStringLiteral("unknown") };

} // namespace

QString formatPathRunTime(Instant instant)
{
    return formatIsoUtc(instant, IsoFraction::millisecondsOrMicroseconds);
}

// HopSample

Json HopSample::toJson() const
{
    return Json { { "at", timeJson(at) }, { "ms", optionalReal(ms) } };
}

std::optional<HopSample> HopSample::fromJson(const Json &json)
{
    const auto at = readTime(member(json, "at"));
    HopSample sample { at.value_or(Instant()), std::nullopt };
    if (!at || !readMilliseconds(json, "ms", sample.ms))
        return std::nullopt;
    return sample;
}

// HopStats

HopStats HopStats::ofValues(int sent, std::vector<double> values)
{
    HopStats stats;
    stats.sent = sent;
    stats.answered = int(values.size());
    if (values.empty())
        return stats;
    const size_t count = values.size();
    const auto [least, most] = std::minmax_element(values.begin(), values.end());
    stats.min = *least;
    stats.max = *most;
    if (count >= 2) {
        const double mean = std::accumulate(values.begin(), values.end(), 0.0) / double(count);
        double squares = 0.0;
        for (const double value : values)
            squares += (value - mean) * (value - mean);
        stats.jitter = std::sqrt(squares / double(count));
    }
    // The middle value, or the mean of the two middle ones, found without sorting the others: a hop's hour
    // holds thousands, and the screens work its stats out at every round.
    const auto middle = values.begin() + std::ptrdiff_t(count / 2);
    std::nth_element(values.begin(), middle, values.end());
    stats.median = count % 2 == 1 ? *middle : (*std::max_element(values.begin(), middle) + *middle) / 2.0;
    return stats;
}

HopStats HopStats::merge(const HopStats &existing, const HopStats &added)
{
    if (existing.answered == 0) {
        HopStats merged = added;
        merged.sent = existing.sent + added.sent;
        return merged;
    }
    if (added.answered == 0) {
        HopStats merged = existing;
        merged.sent = existing.sent + added.sent;
        return merged;
    }
    HopStats merged;
    merged.sent = existing.sent + added.sent;
    merged.answered = existing.answered + added.answered;
    merged.min = std::min(*existing.min, *added.min);
    merged.max = std::max(*existing.max, *added.max);
    const double total = double(merged.answered);
    const auto weighted = [&](double a, double b) { return (a * existing.answered + b * added.answered) / total; };
    merged.median = weighted(*existing.median, *added.median);
    if (existing.jitter && added.jitter)
        merged.jitter = weighted(*existing.jitter, *added.jitter);
    else
        merged.jitter = existing.jitter ? existing.jitter : added.jitter;
    return merged;
}

void HopStats::writeInto(Json &json) const
{
    json["sent"] = sent;
    json["answered"] = answered;
    json["min"] = optionalReal(min);
    json["median"] = optionalReal(median);
    json["max"] = optionalReal(max);
    json["jitter"] = optionalReal(jitter);
}

Json HopStats::toJson() const
{
    Json json = Json::object();
    writeInto(json);
    return json;
}

std::optional<HopStats> HopStats::fromJson(const Json &json)
{
    const auto sent = readCount(json, "sent");
    const auto answered = readCount(json, "answered");
    if (!sent || !answered || *answered > *sent)
        return std::nullopt;
    HopStats stats;
    stats.sent = *sent;
    stats.answered = *answered;
    if (!readMilliseconds(json, "min", stats.min) || !readMilliseconds(json, "median", stats.median)
        || !readMilliseconds(json, "max", stats.max) || !readMilliseconds(json, "jitter", stats.jitter))
        return std::nullopt;
    return stats;
}

// HopBucket

Instant HopBucket::startOf(Instant at)
{
    constexpr qint64 minute = 60'000'000;
    const qint64 micros = at.microsecondsSinceEpoch();
    // Toward the past for times before the epoch too.
    const qint64 floored = micros >= 0 ? micros - micros % minute : micros - ((micros % minute) + minute) % minute;
    return Instant::fromMicroseconds(floored);
}

Json HopBucket::toJson() const
{
    Json json { { "start", timeJson(start) } };
    stats.writeInto(json);
    return json;
}

std::optional<HopBucket> HopBucket::fromJson(const Json &json)
{
    const auto start = readTime(member(json, "start"));
    const auto stats = HopStats::fromJson(json);
    if (!start || !stats)
        return std::nullopt;
    return HopBucket { *start, *stats };
}

// PathHop

Json PathHop::toJson() const
{
    return Json { { "ttl", ttl }, { "address", optionalText(address) } };
}

std::optional<PathHop> PathHop::fromJson(const Json &json)
{
    const Json *ttl = member(json, "ttl");
    if (!ttl || !ttl->is_number_integer())
        return std::nullopt;
    const qint64 value = ttl->is_number_unsigned() ? qint64(std::min<std::uint64_t>(ttl->get<std::uint64_t>(), 65))
                                                   : ttl->get<qint64>();
    if (value < 0 || value > 64)
        return std::nullopt;
    PathHop hop { int(value), std::nullopt };
    const Json *address = member(json, "address");
    if (!isAbsent(address)) {
        if (!address->is_string())
            return std::nullopt;
        const QString text = json::toQString(address->get<std::string>());
        if (text.size() > 64)
            return std::nullopt;
        hop.address = text;
    }
    return hop;
}

// HopSeries

void HopSeries::compact(Instant now)
{
    const Instant hourLimit = now.addSeconds(-rawSeconds);
    while (!samples.empty() && samples.front().at < hourLimit) {
        // The samples of one minute, in their order (they are taken in time order, so a minute is a run).
        const Instant start = HopBucket::startOf(samples.front().at);
        int sent = 0;
        std::vector<double> values;
        while (!samples.empty() && samples.front().at < hourLimit && HopBucket::startOf(samples.front().at) == start) {
            ++sent;
            if (samples.front().ms)
                values.push_back(*samples.front().ms);
            samples.pop_front();
        }
        const HopStats stats = HopStats::ofValues(sent, std::move(values));
        // Usually the newest bucket or a new one after it: look from the back.
        auto it = buckets.end();
        while (it != buckets.begin() && std::prev(it)->start > start)
            --it;
        if (it != buckets.begin() && std::prev(it)->start == start)
            std::prev(it)->stats = HopStats::merge(std::prev(it)->stats, stats);
        else
            buckets.insert(it, HopBucket { start, stats });
    }
    const Instant dayLimit = now.addSeconds(-bucketSeconds);
    while (!buckets.empty() && buckets.front().start < dayLimit)
        buckets.pop_front();
}

Json HopSeries::toJson() const
{
    return Json { { "hop", hop.toJson() }, { "samples", listJson(samples) }, { "buckets", listJson(buckets) } };
}

std::optional<HopSeries> HopSeries::fromJson(const Json &json)
{
    ReadContext context;
    return readSeries(json, context);
}

// ProtocolSeries

Json ProtocolSeries::toJson() const
{
    return Json { { "transport", json::string(nameOf(transport)) }, { "endpoint", json::string(endpoint) },
        { "samples", listJson(samples) } };
}

std::optional<ProtocolSeries> ProtocolSeries::fromJson(const Json &json)
{
    ReadContext context;
    return readProtocol(json, context);
}

// PathConnection

Json PathConnection::toJson() const
{
    return Json { { "at", timeJson(at) }, { "type", json::string(type) }, { "connected", connected },
        { "expensive", optionalBool(expensive) }, { "constrained", optionalBool(constrained) } };
}

std::optional<PathConnection> PathConnection::fromJson(const Json &json)
{
    const auto at = readTime(member(json, "at"));
    const auto type = readText(json, "type");
    const Json *connected = member(json, "connected");
    if (!at || !type || !connectionTypes.contains(*type) || !connected || !connected->is_boolean())
        return std::nullopt;
    PathConnection connection { *at, *type, connected->get<bool>(), std::nullopt, std::nullopt };
    if (!readOptionalBool(json, "expensive", connection.expensive)
        || !readOptionalBool(json, "constrained", connection.constrained))
        return std::nullopt;
    return connection;
}

// PathAnnotation

Json PathAnnotation::toJson() const
{
    return Json { { "at", timeJson(at) }, { "kind", json::string(kind) }, { "until", optionalTimeJson(until) } };
}

std::optional<PathAnnotation> PathAnnotation::fromJson(const Json &json)
{
    const auto at = readTime(member(json, "at"));
    const auto kind = readText(json, "kind");
    if (!at || !kind || (*kind != QLatin1String("symptom") && *kind != QLatin1String("load")))
        return std::nullopt;
    PathAnnotation annotation { *at, *kind, std::nullopt };
    if (!readOptionalTime(json, "until", annotation.until))
        return std::nullopt;
    return annotation;
}

// PathRun

const HopSeries *PathRun::destination() const
{
    for (const HopSeries &series : hops) {
        if (series.hop.address == target)
            return &series;
    }
    return nullptr;
}

std::vector<HopStats> PathRun::recentStats() const
{
    std::vector<HopStats> stats;
    stats.reserve(hops.size());
    for (const HopSeries &series : hops)
        stats.push_back(series.recent());
    return stats;
}

std::optional<int> PathRun::firstRiseTtl() const
{
    return firstRiseTtl(recentStats());
}

std::optional<int> PathRun::firstRiseTtl(const std::vector<HopStats> &recent) const
{
    Q_ASSERT(recent.size() == hops.size());
    std::optional<double> previous;
    for (size_t index = 0; index < hops.size(); ++index) {
        const HopSeries &series = hops[index];
        const auto median = recent[index].median;
        if (!median)
            continue;
        if (!previous) {
            if (series.hop.ttl <= 1 && *median >= 30.0)
                return series.hop.ttl;
        } else if (*median - *previous >= pathRiseMs && *median >= 1.5 * *previous) {
            return series.hop.ttl;
        }
        previous = median;
    }
    return std::nullopt;
}

Json PathRun::toJson() const
{
    return Json { { "version", version }, { "id", json::string(id) }, { "target", json::string(target) },
        { "startedAt", timeJson(startedAt) }, { "endedAt", optionalTimeJson(endedAt) },
        { "routeChanges", routeChanges }, { "probeMethod", json::string(probeMethod) },
        { "vantage", optionalText(vantage) }, { "connections", listJson(connections) }, { "hops", listJson(hops) },
        { "protocols", listJson(protocols) }, { "annotations", listJson(annotations) } };
}

QByteArray PathRun::toJsonText() const
{
    return PathRunText::of(*this)->text();
}

qint64 PathRun::jsonTextSize() const
{
    return PathRunText::of(*this)->size();
}

std::optional<PathRun> PathRun::fromJson(const Json &json, bool *wrongListKind)
{
    ReadContext context;
    const auto finish = [&](std::optional<PathRun> run) {
        if (wrongListKind && context.wrongListKind)
            *wrongListKind = true;
        return run;
    };
    const Json *versionJson = member(json, "version");
    if (!versionJson || !versionJson->is_number_integer() || versionJson->get<qint64>() != version)
        return finish(std::nullopt);
    const auto id = readText(json, "id");
    const auto target = readText(json, "target");
    const auto startedAt = readTime(member(json, "startedAt"));
    PathRun run;
    if (!id || !target || !startedAt || !readOptionalTime(json, "endedAt", run.endedAt))
        return finish(std::nullopt);
    run.id = *id;
    run.target = *target;
    run.startedAt = *startedAt;
    // Every list is looked at (no short cut), so a list of the wrong kind is noticed wherever it is.
    const bool lists = readRecords(json, "hops", context, run.hops, readSeries)
        & readRecords(json, "protocols", context, run.protocols, readProtocol)
        & readRecords(json, "connections", context, run.connections, readConnection)
        & readRecords(json, "annotations", context, run.annotations, readAnnotation);
    if (!lists)
        return finish(std::nullopt);
    run.routeChanges = readCount(json, "routeChanges").value_or(0);
    const auto method = readText(json, "probeMethod");
    run.probeMethod = method && method->size() <= 40 ? *method : fallbackMethod;
    const auto vantage = readText(json, "vantage");
    if (vantage
        && (*vantage == QLatin1String("wifi") || *vantage == QLatin1String("cellular")
            || *vantage == QLatin1String("wired")))
        run.vantage = *vantage;
    return finish(std::move(run));
}

} // namespace lagwarden
