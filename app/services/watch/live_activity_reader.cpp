#include "services/watch/live_activity_reader.h"

#include <algorithm>
#include <vector>

#include <QSet>

#include "core/clock.h"
#include "core/instant.h"
#include "services/gaming/game_endpoint_enumerator.h"
#include "services/this_pc/process_lister.h"

namespace lagwarden {

namespace {

const char *const rankingKeywords[] = { "zoom", "teams", "discord", "onedrive", "dropbox", "googledrive", "steam",
    "epic", "chrome", "firefox", "safari" };

QString cutName(const QString &name)
{
    if (name.size() <= LiveActivityReader::maxNameLength)
        return name;
    qsizetype length = LiveActivityReader::maxNameLength;
    // Never half a character: a pair of UTF-16 units stays whole or goes whole.
    if (name[length - 1].isHighSurrogate())
        --length;
    return name.left(length);
}

} // namespace

const QString LiveActivityReader::note = QStringLiteral(
    "Partial sample of running processes and visible public remote sockets. Empty sockets mean none observed or "
    "access unavailable, not zero traffic. Windows UDP remote peers are unavailable. No per-app bandwidth or "
    "causal attribution is measured.");

LiveActivityReader::LiveActivityReader(std::shared_ptr<const ProcessLister> lister,
    std::shared_ptr<const GameEndpointEnumerator> enumerator, const Clock &clock)
    : _lister(std::move(lister))
    , _enumerator(std::move(enumerator))
    , _clock(clock)
{
}

int LiveActivityReader::rankOf(const QString &name)
{
    const QString lowered = name.toLower();
    int rank = 0;
    for (const char *keyword : rankingKeywords) {
        if (lowered.contains(QLatin1String(keyword)))
            return rank;
        ++rank;
    }
    return rank;
}

QList<RunningProcess> LiveActivityReader::sampledProcesses(QList<RunningProcess> processes)
{
    // Stable, so that processes of one rank keep the order of the listing and two captures of the same
    // machine sample the same programs.
    std::stable_sort(processes.begin(), processes.end(),
        [](const RunningProcess &a, const RunningProcess &b) { return rankOf(a.name) < rankOf(b.name); });
    QList<RunningProcess> sampled;
    QSet<QString> names;
    for (const RunningProcess &process : processes) {
        if (sampled.size() == maxApps)
            break;
        const QString name = process.name.toLower();
        if (names.contains(name))
            continue;
        names.insert(name);
        sampled.append(process);
    }
    return sampled;
}

QCoro::Task<Json> LiveActivityReader::capture() const
{
    return _capture(_lister, _enumerator, _clock);
}

QCoro::Task<QStringList> LiveActivityReader::_endpointsOf(
    std::shared_ptr<const GameEndpointEnumerator> enumerator, qint64 pid)
{
    QStringList endpoints;
    if (!enumerator)
        co_return endpoints;
    try {
        const GameSocketSnapshot snapshot = co_await enumerator->snapshotFor(pid);
        for (const GameEndpoint &endpoint : snapshot.endpoints) {
            if (endpoints.size() == maxEndpointsPerApp)
                break;
            endpoints.append(endpoint.toString());
        }
    } catch (...) {
        // An enumerator that fails after all has seen nothing.
    }
    co_return endpoints;
}

QCoro::Task<Json> LiveActivityReader::_capture(std::shared_ptr<const ProcessLister> lister,
    std::shared_ptr<const GameEndpointEnumerator> enumerator, const Clock &clock)
{
    const Instant capturedAt = clock.now();
    QList<RunningProcess> processes;
    if (lister) {
        try {
            if (std::optional<QList<RunningProcess>> listed = co_await lister->list())
                processes = std::move(*listed);
        } catch (...) {
            // No list: no apps.
        }
    }
    const QList<RunningProcess> sampled = sampledProcesses(std::move(processes));

    Json apps = Json::array();
    for (qsizetype first = 0; first < sampled.size(); first += readingsAtOnce) {
        const qsizetype end = std::min(first + readingsAtOnce, sampled.size());
        // Both readings of a pair start before either is awaited; the entries follow the sampled order,
        // whichever reading ends first.
        std::vector<QCoro::Task<QStringList>> readings;
        for (qsizetype index = first; index < end; ++index)
            readings.push_back(_endpointsOf(enumerator, sampled[index].pid));
        for (qsizetype index = first; index < end; ++index) {
            const QStringList endpoints = co_await std::move(readings[std::size_t(index - first)]);
            Json texts = Json::array();
            for (const QString &endpoint : endpoints)
                texts.push_back(json::string(endpoint));
            apps.push_back(Json { { "name", json::string(cutName(sampled[index].name)) }, { "endpoints", texts } });
        }
    }
    const Instant completedAt = clock.now();
    co_return Json { { "capturedAt", json::string(formatIsoLocal(capturedAt)) },
        { "completedAt", json::string(formatIsoLocal(completedAt)) }, { "apps", std::move(apps) },
        { "note", json::string(note) } };
}

} // namespace lagwarden
