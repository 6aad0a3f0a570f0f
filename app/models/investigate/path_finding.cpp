#include "models/investigate/path_finding.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <utility>

namespace lagwarden {

namespace {

// Fewer answers than this on either side of a comparison tell nothing.
constexpr size_t minimumGroup = 3;

// The median of [first, last), put in order only as far as the middle needs: the same as sorted, at a
// fraction of the cost for the hour of answers a hop holds. Reorders the range.
double medianIn(std::vector<double>::iterator first, std::vector<double>::iterator last)
{
    const auto size = last - first;
    const auto middle = first + size / 2;
    std::nth_element(first, middle, last);
    if (size % 2)
        return *middle;
    // The one below the middle is the largest of those before it.
    return (*std::max_element(first, middle) + *middle) / 2;
}

double medianOf(std::vector<double> values)
{
    return medianIn(values.begin(), values.end());
}

// The value a quarter of the way up (the lower one of two): a hop's usual level among stretches of which
// some may be a fault.
double lowerQuartileOf(std::vector<double> values)
{
    const auto quartile = values.begin() + qsizetype((values.size() - 1) / 4);
    std::nth_element(values.begin(), quartile, values.end());
    return *quartile;
}

struct Span {
    Instant from;
    Instant to;
    bool contains(Instant at) const { return from <= at && at <= to; }
};
using Spans = std::vector<Span>;

bool inAny(const Spans &spans, Instant at)
{
    return std::any_of(spans.begin(), spans.end(), [at](const Span &span) { return span.contains(at); });
}

// The spans of the run's load tests in their order; one still running lasts until `now`.
Spans loadSpansOf(const PathRun &run, Instant now)
{
    Spans spans;
    for (const PathAnnotation &annotation : run.annotations)
        if (annotation.kind == QLatin1String("load"))
            spans.push_back({ annotation.at, annotation.until.value_or(now) });
    return spans;
}

// Per hop, in the order of the run's hops: how much slower it answered in some stretch than at its
// reference; none where either side has too few answers to tell.
using Rises = std::vector<std::optional<double>>;

// Index of the destination, or of the last hop standing in for it.
size_t destinationIndexOf(const PathRun &run)
{
    const HopSeries *destination = run.destination();
    return destination ? size_t(destination - run.hops.data()) : run.hops.size() - 1;
}

// Where latency first rises by `rises`. When the destination rose, the rise begins after the last hop
// before it that did not: that is where the delay the target shows comes in. When it did not, it is the
// first hop that rose, and the rise does not carry through. `withRises`: the finding carries the two rises
// (those of a load test).
std::optional<PathFinding> firstRiseOf(const PathRun &run, const Rises &rises, bool withRises)
{
    if (run.hops.empty())
        return std::nullopt;
    const size_t target = destinationIndexOf(run);
    const std::optional<double> &targetRise = rises[target];
    std::optional<size_t> rise;
    if (targetRise && *targetRise >= pathRiseMs) {
        std::optional<size_t> start;
        for (size_t i = 0; i < target; ++i) {
            if (!rises[i])
                continue;
            if (*rises[i] < pathRiseMs)
                start.reset();
            else if (!start)
                start = i;
        }
        rise = start.value_or(target);
    } else {
        for (size_t i = 0; i < target; ++i)
            if (rises[i] && *rises[i] >= pathRiseMs) {
                rise = i;
                break;
            }
    }
    if (!rise)
        return std::nullopt;
    const int ttl = run.hops[*rise].hop.ttl;
    if (*rise == target)
        return PathFinding { ttl, true, std::nullopt, std::nullopt };
    const double hopRise = *rises[*rise];
    std::optional<bool> propagates;
    if (targetRise)
        propagates = *targetRise >= pathRiseMs && *targetRise >= 0.5 * hopRise;
    const bool both = withRises && targetRise;
    return PathFinding { ttl, propagates, both ? std::optional(hopRise) : std::nullopt,
        both ? targetRise : std::nullopt };
}

// The answered times of a hop inside `span` (and outside every load span unless `withLoad`).
std::vector<double> valuesIn(const HopSeries &series, const Span &span, const Spans &load, bool withLoad)
{
    std::vector<double> values;
    for (const HopSample &sample : series.samples)
        if (sample.ms && span.contains(sample.at) && (withLoad || !inAny(load, sample.at)))
            values.push_back(*sample.ms);
    return values;
}

// How much slower each hop answered inside `inside` than outside every span of `spans`.
Rises risesUnder(const PathRun &run, const Spans &inside, const Spans &spans)
{
    Rises rises;
    std::vector<double> in;
    std::vector<double> out;
    for (const HopSeries &series : run.hops) {
        in.clear();
        for (const HopSample &sample : series.samples)
            if (sample.ms && inAny(inside, sample.at))
                in.push_back(*sample.ms);
        // Without enough answers inside there is nothing to compare the rest with.
        if (in.size() < minimumGroup) {
            rises.emplace_back();
            continue;
        }
        out.clear();
        for (const HopSample &sample : series.samples)
            if (sample.ms && !inAny(inside, sample.at) && !inAny(spans, sample.at))
                out.push_back(*sample.ms);
        if (out.size() < minimumGroup)
            rises.emplace_back();
        else
            rises.emplace_back(medianIn(in.begin(), in.end()) - medianIn(out.begin(), out.end()));
    }
    return rises;
}

// The run cut into stretches of half a window back from its newest round, stretch 0 the newest. Each hop's
// usual level is the lower quartile of its stretch medians (outside load tests), so that a fault over up
// to three quarters of the hour does not become the level it is judged against.
// A hop's stretch medians by stretch index, ascending.
using Medians = std::vector<std::pair<qint64, double>>;

class Stretches {
public:
    // Each hop's medians already worked out, for `newest` and `stretchMicros`.
    Stretches(const PathRun &run, Instant newest, qint64 stretchMicros, const Spans &load, std::vector<Medians> medians)
        : _run(run)
        , _newest(newest)
        , _length(stretchMicros)
        , _load(load)
        , _medians(std::move(medians))
    {
        _judge();
    }

    // Each hop's medians from all its samples.
    Stretches(const PathRun &run, Instant newest, qint64 stretchMicros, const Spans &load)
        : _run(run)
        , _newest(newest)
        , _length(stretchMicros)
        , _load(load)
    {
        // One buffer for every stretch of every hop: its answers are put in order in place for the median.
        std::vector<double> group;
        std::vector<std::pair<qint64, double>> placed;
        for (const HopSeries &series : run.hops) {
            Medians medians;
            group.clear();
            bool open = false;
            qint64 groupIndex = 0;
            const auto close = [&] {
                if (group.size() >= minimumGroup)
                    medians.push_back({ groupIndex, medianIn(group.begin(), group.end()) });
                group.clear();
            };
            // Samples come in time order, so each stretch is one stretch of them, the oldest first; a sample
            // is placed by division only where it leaves the stretch of the one before.
            bool inOrder = true;
            qint64 groupFrom = 0; // microseconds before the newest round: [from, from + length)
            for (const HopSample &sample : series.samples) {
                if (!sample.ms || inAny(load, sample.at))
                    continue;
                const qint64 before = sample.at.microsecondsTo(_newest);
                if (!open || before < groupFrom || before - groupFrom >= _length) {
                    const qint64 index = indexOf(sample.at);
                    if (open && index >= groupIndex) {
                        inOrder = false;
                        break;
                    }
                    if (open)
                        close();
                    open = true;
                    groupIndex = index;
                    groupFrom = index * _length;
                }
                group.push_back(*sample.ms);
            }
            if (inOrder) {
                if (open)
                    close();
                std::reverse(medians.begin(), medians.end());
            } else {
                // A clock set back put samples out of order: each stretch gathers its answers from anywhere.
                medians.clear();
                group.clear();
                placed.clear();
                for (const HopSample &sample : series.samples)
                    if (sample.ms && !inAny(load, sample.at))
                        placed.push_back({ indexOf(sample.at), *sample.ms });
                // By stretch alone, each stretch's answers in their order, as the values the medians take.
                std::stable_sort(placed.begin(), placed.end(),
                    [](const std::pair<qint64, double> &a, const std::pair<qint64, double> &b) {
                        return a.first < b.first;
                    });
                for (size_t i = 0; i < placed.size(); ++i) {
                    groupIndex = placed[i].first;
                    group.push_back(placed[i].second);
                    if (i + 1 == placed.size() || placed[i + 1].first != groupIndex)
                        close();
                }
            }
            _medians.push_back(std::move(medians));
        }
        _judge();
    }

    qint64 indexOf(Instant at) const { return at.microsecondsTo(_newest) / _length; }
    Span span(qint64 from, qint64 to) const // stretches `from` (older) down to `to`
    {
        return { _newest.addMicroseconds(-(from + 1) * _length + 1), _newest.addMicroseconds(-to * _length) };
    }
    const std::optional<double> &level(size_t hop) const { return _levels[hop]; }
    qint64 oldestIndex() const { return _oldest; }

    // How much slower each hop answered over the stretches `from` to `to` than at its level. Over one
    // stretch that is its median kept above (of the same answers, where there were enough of them).
    Rises risesOver(qint64 from, qint64 to) const
    {
        Rises rises;
        for (size_t hop = 0; hop < _run.hops.size(); ++hop) {
            if (from == to) {
                const std::optional<double> median = stretchMedian(hop, from);
                if (!median || !_levels[hop])
                    rises.emplace_back();
                else
                    rises.emplace_back(*median - *_levels[hop]);
                continue;
            }
            const std::vector<double> values = valuesIn(_run.hops[hop], span(from, to), _load, false);
            if (!_levels[hop] || values.size() < minimumGroup)
                rises.emplace_back();
            else
                rises.emplace_back(medianOf(values) - *_levels[hop]);
        }
        return rises;
    }
    // Whether `hop`'s stretch `index` lies above its level by a rise; none without a median there.
    std::optional<bool> raised(size_t hop, qint64 index) const
    {
        const std::optional<double> median = stretchMedian(hop, index);
        if (!median || !_levels[hop])
            return std::nullopt;
        return *median - *_levels[hop] >= pathRiseMs;
    }
    // The stretches of the raise of `hop` that reaches `newest` (a stretch it was raised in): the oldest
    // one before a stretch it was not raised in.
    qint64 raiseStart(size_t hop, qint64 newest) const
    {
        qint64 start = newest;
        for (qint64 index = newest + 1; index <= oldestIndex(); ++index) {
            const std::optional<bool> up = raised(hop, index);
            if (up == false)
                break;
            if (up)
                start = index;
        }
        return start;
    }
    // The first and last slow answers of the raise of `hop` over the stretches `from` to `to`: the run of
    // slow answers around its newest one there, which goes on across a few quick answers in a row but not
    // back to a lone slow answer before it (nor on to one after it).
    std::pair<std::optional<Instant>, std::optional<Instant>> slowAnswers(size_t hop, qint64 from, qint64 to) const
    {
        constexpr int quickInARow = 3;
        if (!_levels[hop])
            return {};
        std::vector<const HopSample *> answers;
        for (const HopSample &sample : _run.hops[hop].samples)
            if (sample.ms && !inAny(_load, sample.at))
                answers.push_back(&sample);
        const double slowFrom = *_levels[hop] + pathRiseMs;
        const auto slow = [&](size_t i) { return *answers[i]->ms >= slowFrom; };
        const Span within = span(from, to);
        std::optional<size_t> anchor;
        for (size_t i = 0; i < answers.size(); ++i)
            if (within.contains(answers[i]->at) && slow(i))
                anchor = i;
        if (!anchor)
            return {};
        size_t first = *anchor;
        size_t last = *anchor;
        int quick = 0;
        for (size_t i = *anchor; i-- > 0 && quick <= quickInARow;) {
            if (slow(i)) {
                first = i;
                quick = 0;
            } else {
                ++quick;
            }
        }
        quick = 0;
        for (size_t i = *anchor + 1; i < answers.size() && quick <= quickInARow; ++i) {
            if (slow(i)) {
                last = i;
                quick = 0;
            } else {
                ++quick;
            }
        }
        return { answers[first]->at, answers[last]->at };
    }

private:
    // Each hop's level from its medians, and the oldest stretch with a median.
    void _judge()
    {
        std::vector<double> all;
        for (const Medians &medians : _medians) {
            all.clear();
            for (const auto &[index, median] : medians)
                all.push_back(median);
            // A level needs stretches before the one it judges: two at the least.
            _levels.push_back(all.size() >= 2 ? std::optional(lowerQuartileOf(all)) : std::nullopt);
            if (!medians.empty())
                _oldest = std::max(_oldest, medians.back().first);
        }
    }

    std::optional<double> stretchMedian(size_t hop, qint64 index) const
    {
        const Medians &medians = _medians[hop];
        const auto it = std::lower_bound(medians.begin(), medians.end(), index,
            [](const std::pair<qint64, double> &entry, qint64 wanted) { return entry.first < wanted; });
        if (it == medians.end() || it->first != index)
            return std::nullopt;
        return it->second;
    }

    const PathRun &_run;
    Instant _newest;
    qint64 _length;
    const Spans &_load;
    std::vector<std::optional<double>> _levels;
    std::vector<Medians> _medians;
    qint64 _oldest = 0;
};

bool pathTraceFailedOf(const PathRun &run)
{
    return run.hops.size() == 1 && run.hops.front().hop.ttl == 0;
}

size_t indexOfTtl(const PathRun &run, int ttl)
{
    const auto it = std::find_if(
        run.hops.begin(), run.hops.end(), [ttl](const HopSeries &series) { return series.hop.ttl == ttl; });
    return size_t(it - run.hops.begin());
}

// A rise over a hop's own level, with the first and last slow answers of its rise hop.
struct TimedFinding {
    PathFinding finding;
    std::optional<Instant> since;
    std::optional<Instant> until;
};

// A rise in the newest stretch (still going on), or else the newest one that has ended.
std::pair<std::optional<TimedFinding>, bool> riseOverTheLevel(const Stretches &stretches, const PathRun &run)
{
    const qint64 oldest = stretches.oldestIndex();
    for (qint64 index = 0; index <= oldest; ++index) {
        const std::optional<PathFinding> inStretch = firstRiseOf(run, stretches.risesOver(index, index), false);
        if (!inStretch)
            continue;
        const size_t hop = indexOfTtl(run, inStretch->riseTtl);
        const qint64 start = stretches.raiseStart(hop, index);
        // The whole raise decides where it began and whether it carried through.
        const std::optional<PathFinding> whole = firstRiseOf(run, stretches.risesOver(start, index), false);
        const PathFinding finding = whole.value_or(*inStretch);
        const size_t riseHop = indexOfTtl(run, finding.riseTtl);
        const qint64 from = stretches.raiseStart(riseHop, index);
        const bool now = index == 0;
        const auto [first, last] = stretches.slowAnswers(riseHop, from, index);
        return { TimedFinding { finding, first, now ? std::nullopt : last }, now };
    }
    return { std::nullopt, false };
}

// The steady rise over `stats` (the table's): each hop's median there against the hop before it.
std::optional<PathFinding> steadyRise(
    const PathRun &run, const std::vector<HopStats> &stats, const Spans &load, Instant now)
{
    const std::optional<int> rise = run.firstRiseTtl(stats);
    if (!rise)
        return std::nullopt;
    const int ttl = *rise;
    const size_t riseIndex = indexOfTtl(run, ttl);
    if (riseIndex == run.hops.size())
        return PathFinding { ttl, std::nullopt, std::nullopt, std::nullopt };
    const HopSeries *destination = run.destination();
    if (destination == &run.hops[riseIndex])
        return PathFinding { ttl, true, std::nullopt, std::nullopt };
    const size_t target = destinationIndexOf(run);
    if (ttl >= run.hops[target].hop.ttl)
        return PathFinding { ttl, std::nullopt, std::nullopt, std::nullopt };

    // Every load test counts here: this only says whether the steady rise carries through.
    Spans everyLoad;
    for (const Span &span : load)
        everyLoad.push_back({ span.from, std::min(span.to, now) });
    const Rises rises = risesUnder(run, everyLoad, everyLoad);
    const std::optional<double> hopRise = rises[riseIndex];
    const std::optional<double> targetRise = rises[target];
    std::optional<bool> propagates;
    if (hopRise && targetRise && *hopRise >= pathRiseMs) {
        propagates = *targetRise >= pathRiseMs && *targetRise >= 0.5 * *hopRise;
    } else if (stats[riseIndex].median && stats[target].median) {
        propagates = *stats[riseIndex].median <= *stats[target].median + pathRiseMs;
    }
    const bool both = hopRise && targetRise;
    return PathFinding { ttl, propagates, both ? hopRise : std::nullopt, both ? targetRise : std::nullopt };
}

double lossPercentOf(const HopStats &stats)
{
    return double(stats.sent - stats.answered) * 100.0 / double(stats.sent);
}

// A single lost probe is no loss to speak of.
bool losesProbes(const HopStats &stats)
{
    return stats.sent - stats.answered >= 2 && lossPercentOf(stats) >= pathLossPercent;
}

// A series' stats over its samples from `from` on (they are in time order).
HopStats seriesStatsSince(const std::deque<HopSample> &samples, Instant from)
{
    const auto first = std::partition_point(
        samples.begin(), samples.end(), [from](const HopSample &sample) { return sample.at < from; });
    return HopStats::of(std::vector<HopSample>(first, samples.end()));
}

// Each hop's stats from `from` on.
std::vector<HopStats> statsSince(const PathRun &run, Instant from)
{
    std::vector<HopStats> stats;
    stats.reserve(run.hops.size());
    for (const HopSeries &series : run.hops)
        stats.push_back(seriesStatsSince(series.samples, from));
    return stats;
}

// Loss over the window the table shows: from which hop on it reaches the final hop, or whether it stays at
// a middle hop.
void judgeLoss(const PathRun &run, const std::vector<HopStats> &stats, PathVerdict &verdict)
{
    std::vector<size_t> answering;
    for (size_t i = 0; i < run.hops.size(); ++i)
        if (run.hops[i].hop.address && stats[i].sent > 0)
            answering.push_back(i);
    if (answering.empty())
        return;
    const size_t final = answering.back();
    if (losesProbes(stats[final])) {
        int from = run.hops[final].hop.ttl;
        for (auto it = answering.rbegin(); it != answering.rend() && losesProbes(stats[*it]); ++it)
            from = run.hops[*it].hop.ttl;
        verdict.lossOnPath = PathLossOnPath { from, lossPercentOf(stats[final]) };
        return;
    }
    verdict.middleHopLoss
        = std::any_of(answering.begin(), answering.end() - 1, [&stats](size_t i) { return losesProbes(stats[i]); });
}

// Whether the target has been probed end to end for a round and never answered, over any transport or as
// a hop; the last hop that did answer, if any.
bool targetSilent(const PathRun &run, std::optional<int> &lastAnswering)
{
    const auto answers = [](const auto &samples) {
        return std::any_of(
            samples.begin(), samples.end(), [](const HopSample &sample) { return sample.ms.has_value(); });
    };
    bool sent = false;
    bool answered = false;
    for (const ProtocolSeries &series : run.protocols) {
        sent = sent || !series.samples.empty();
        answered = answered || answers(series.samples);
    }
    for (const HopSeries &series : run.hops) {
        // The target's own hop, or the pseudo-hop that stands for it.
        if (series.hop.ttl == 0 || series.hop.address == run.target)
            answered = answered || answers(series.samples);
        else if (series.hop.address && answers(series.samples))
            lastAnswering = series.hop.ttl;
    }
    return sent && !answered;
}

// The target's last answer, over any transport or as a hop, when it answered none of at least a few
// probes from `from` on; none while it still answers (or never did: that is a silent target).
std::optional<Instant> targetStoppedSince(const PathRun &run, Instant from)
{
    std::optional<Instant> lastAnswer;
    int sentSince = 0;
    int answeredSince = 0;
    const auto count = [&](const auto &samples) {
        for (const HopSample &sample : samples) {
            if (sample.at >= from) {
                ++sentSince;
                answeredSince += sample.ms ? 1 : 0;
            }
            if (sample.ms)
                lastAnswer = std::max(lastAnswer.value_or(sample.at), sample.at);
        }
    };
    for (const ProtocolSeries &series : run.protocols)
        count(series.samples);
    for (const HopSeries &series : run.hops)
        if (series.hop.ttl == 0 || series.hop.address == run.target)
            count(series.samples);
    if (answeredSince > 0 || sentSince < int(minimumGroup))
        return std::nullopt;
    return lastAnswer;
}

} // namespace

struct PathReadingMemory::State {
    // A sample of the series; `counted`: answered outside the load tests, in its stretch's values.
    struct Answer {
        Instant at;
        double ms = 0;
        bool counted = false;
    };
    // One hop's samples in time order, and the stretch each answer outside the load tests is in.
    struct Hop {
        int ttl = 0;
        std::optional<QString> address;
        bool read = false; // the series had samples when last read
        Instant front;
        Instant back;
        qsizetype backTies = 0; // the series' samples at `back`
        std::deque<Answer> answers; // one for each of the series' samples
        qint64 dropped = 0; // answers dropped from the front so far: answers[i] is answer number dropped + i
        // Stretch k holds answers firsts[k] up to firsts[k - 1] (the end for stretch 0), its values in order.
        std::vector<qint64> firsts;
        std::vector<std::vector<double>> values;
    };

    bool any = false;
    Instant newest;
    qint64 length = 0;
    Spans load;
    std::vector<Hop> hops;

    // Each hop's medians for `newest`, as Stretches works them out from every sample; none when the samples
    // are out of time order (a clock set back), which only the whole grouping handles.
    std::optional<std::vector<Medians>> medians(const PathRun &run, Instant newest, qint64 length, const Spans &load);

private:
    enum class Step { moved, regroup, outOfOrder };
    // Where the samples that came since begin, when the series went on from what `hop` read of it.
    static std::optional<size_t> continuation(const Hop &hop, const HopSeries &series);
    Step advance(Hop &hop, const HopSeries &series, size_t added) const;
};

namespace {

bool sameSpans(const Spans &a, const Spans &b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
        [](const Span &x, const Span &y) { return x.from == y.from && x.to == y.to; });
}

} // namespace

std::optional<size_t> PathReadingMemory::State::continuation(const Hop &hop, const HopSeries &series)
{
    const std::deque<HopSample> &samples = series.samples;
    if (!hop.read || hop.ttl != series.hop.ttl || hop.address != series.hop.address || samples.empty()
        || samples.front().at < hop.front || (samples.size() > 1 && samples[1].at == samples.front().at))
        return std::nullopt;
    // Rounds only come at the end and leave at the front: the newest samples read then are all still there
    // with none added at their time, and the oldest now is alone at its time (so none of it has left). Looked
    // for from the end, past the few rounds since.
    size_t added = samples.size();
    while (added > 0 && samples[added - 1].at > hop.back)
        --added;
    qsizetype ties = 0;
    for (size_t i = added; i > 0 && samples[i - 1].at == hop.back; --i)
        ++ties;
    if (ties != hop.backTies)
        return std::nullopt;
    return added;
}

PathReadingMemory::State::Step PathReadingMemory::State::advance(Hop &hop, const HopSeries &series, size_t added) const
{
    const std::deque<HopSample> &samples = series.samples;
    const qint64 oldEnd = hop.dropped + qint64(hop.answers.size());
    for (auto it = samples.begin() + qsizetype(added); it != samples.end(); ++it) {
        if (it != samples.begin() && std::prev(it)->at > it->at)
            return Step::outOfOrder;
        const bool counted = it->ms && !inAny(load, it->at);
        if (counted && std::isnan(*it->ms))
            return Step::outOfOrder; // no order to keep them in
        hop.answers.push_back({ it->at, counted ? *it->ms : 0, counted });
    }
    // The answers that left with their samples.
    size_t leaving = 0;
    if (samples.empty())
        leaving = hop.answers.size();
    else
        while (leaving < hop.answers.size() && hop.answers[leaving].at < samples.front().at)
            ++leaving;
    // A sample taken out or put in between the front and the end.
    if (hop.answers.size() - leaving != samples.size())
        return Step::regroup;
    const qint64 first = hop.dropped + qint64(leaving);
    const qint64 end = hop.dropped + qint64(hop.answers.size());
    const auto answerAt = [&hop](qint64 number) -> const Answer & { return hop.answers[size_t(number - hop.dropped)]; };
    // Stretch k: the answers from newest − (k + 1) × length (exclusive) to newest − k × length.
    const qint64 stretches = first == end ? 0 : answerAt(first).at.microsecondsTo(newest) / length + 1;
    const qint64 oldStretches = qint64(hop.firsts.size());
    std::vector<qint64> firsts(static_cast<size_t>(stretches));
    for (qint64 k = 0; k < stretches; ++k) {
        const Instant after = newest.addMicroseconds(-(k + 1) * length);
        if (k < oldStretches) {
            // A boundary moves on by the few answers the clock passed since.
            qint64 number = std::max(hop.firsts[size_t(k)], first);
            while (number < end && answerAt(number).at <= after)
                ++number;
            firsts[size_t(k)] = number;
            continue;
        }
        const auto it = std::upper_bound(hop.answers.begin() + qsizetype(leaving), hop.answers.end(), after,
            [](Instant at, const Answer &answer) { return at < answer.at; });
        firsts[size_t(k)] = hop.dropped + qint64(it - hop.answers.begin());
    }
    hop.values.resize(size_t(std::max(stretches, oldStretches)));
    // Every boundary only moves on towards the newest: each stretch gives its oldest answers to the one
    // before it and takes the newest from the one after it.
    for (qint64 k = 0; k < std::max(stretches, oldStretches); ++k) {
        const qint64 oldFrom = k < oldStretches ? hop.firsts[size_t(k)] : hop.dropped;
        const qint64 oldTo = k < oldStretches ? (k ? hop.firsts[size_t(k - 1)] : oldEnd) : hop.dropped;
        const qint64 newFrom = k < stretches ? firsts[size_t(k)] : first;
        const qint64 newTo = k < stretches ? (k ? firsts[size_t(k - 1)] : end) : first;
        std::vector<double> &values = hop.values[size_t(k)];
        for (qint64 number = oldFrom; number < std::min(oldTo, newFrom); ++number)
            if (const Answer &answer = answerAt(number); answer.counted)
                values.erase(std::lower_bound(values.begin(), values.end(), answer.ms));
        for (qint64 number = std::max(newFrom, oldTo); number < newTo; ++number)
            if (const Answer &answer = answerAt(number); answer.counted)
                values.insert(std::upper_bound(values.begin(), values.end(), answer.ms), answer.ms);
    }
    hop.values.resize(size_t(stretches));
    hop.firsts = std::move(firsts);
    hop.answers.erase(hop.answers.begin(), hop.answers.begin() + qsizetype(leaving));
    hop.dropped = first;
    hop.read = !samples.empty();
    if (hop.read) {
        hop.front = samples.front().at;
        hop.back = samples.back().at;
        hop.backTies = 0;
        for (size_t i = samples.size(); i > 0 && samples[i - 1].at == hop.back; --i)
            ++hop.backTies;
    }
    return Step::moved;
}

std::optional<std::vector<Medians>> PathReadingMemory::State::medians(
    const PathRun &run, Instant newestRound, qint64 stretchLength, const Spans &loadSpans)
{
    const bool again = !any || newestRound < newest || stretchLength != length || !sameSpans(loadSpans, load);
    newest = newestRound;
    length = stretchLength;
    load = loadSpans;
    std::vector<Hop> next;
    next.reserve(run.hops.size());
    for (size_t index = 0; index < run.hops.size(); ++index) {
        const HopSeries &series = run.hops[index];
        const auto fresh = [&series] {
            Hop hop;
            hop.ttl = series.hop.ttl;
            hop.address = series.hop.address;
            return hop;
        };
        const std::optional<size_t> added
            = !again && index < hops.size() ? continuation(hops[index], series) : std::nullopt;
        next.push_back(added ? std::move(hops[index]) : fresh());
        Step step = advance(next.back(), series, added.value_or(0));
        if (step == Step::regroup) {
            next.back() = fresh();
            step = advance(next.back(), series, 0);
        }
        if (step != Step::moved) {
            any = false;
            hops.clear();
            return std::nullopt;
        }
    }
    hops = std::move(next);
    any = true;
    std::vector<Medians> medians;
    medians.reserve(hops.size());
    for (const Hop &hop : hops) {
        Medians &hopMedians = medians.emplace_back();
        for (size_t k = 0; k < hop.values.size(); ++k) {
            const std::vector<double> &values = hop.values[k];
            const size_t size = values.size();
            if (size < minimumGroup)
                continue;
            // As medianIn gives it: the middle one, or the two about the middle halved.
            hopMedians.push_back(
                { qint64(k), size % 2 ? values[size / 2] : (values[size / 2 - 1] + values[size / 2]) / 2 });
        }
    }
    return medians;
}

PathReadingMemory::PathReadingMemory()
    : _state(std::make_unique<State>())
{
}

PathReadingMemory::~PathReadingMemory() = default;

void PathReadingMemory::forget()
{
    *_state = State();
}

namespace {

PathReading readingOf(
    const PathRun &run, Instant now, bool tracingRoute, const PathFindingRules &rules, PathReadingMemory::State *memory)
{
    PathReading reading;
    PathVerdict &verdict = reading.verdict;

    std::optional<Instant> newest;
    for (const HopSeries &series : run.hops)
        if (!series.samples.empty())
            newest = std::max(newest.value_or(series.samples.back().at), series.samples.back().at);
    const qint64 window = std::max<qint64>(2, qint64(rules.recentWindow.count()) * 1000);
    // The table's figures are those the verdict above it judges, so that the two agree: a hop's latency
    // (median, jitter, worst) over the newest half window, the stretch a rise is said to go on or to be over
    // in, and its loss over the whole window, the loss said of the path. Over the hour a five-minute fault
    // leaves a hop's median where it was, and over the whole window a fault that ended half a minute ago
    // still shows in the median beside "back to normal".
    std::vector<HopStats> windowStats;
    if (newest) {
        windowStats = statsSince(run, newest->addMicroseconds(-window + 1));
        reading.hopStats = statsSince(run, newest->addMicroseconds(-window / 2 + 1));
        for (size_t i = 0; i < reading.hopStats.size(); ++i) {
            reading.hopStats[i].sent = windowStats[i].sent;
            reading.hopStats[i].answered = windowStats[i].answered;
        }
        for (const ProtocolSeries &series : run.protocols) {
            HopStats stats = seriesStatsSince(series.samples, newest->addMicroseconds(-window / 2 + 1));
            const HopStats whole = seriesStatsSince(series.samples, newest->addMicroseconds(-window + 1));
            stats.sent = whole.sent;
            stats.answered = whole.answered;
            reading.protocolStats.push_back(stats);
        }
    } else {
        // Nothing was probed yet: every hop's figures are empty.
        reading.hopStats = run.recentStats();
        windowStats = reading.hopStats;
        for (const ProtocolSeries &series : run.protocols)
            reading.protocolStats.push_back(HopStats::of(series.samples));
    }
    const std::vector<HopStats> &stats = windowStats;
    if (!newest && tracingRoute) {
        verdict.kind = PathVerdictKind::tracing;
        return reading;
    }
    std::optional<int> lastAnswering;
    const bool silent = targetSilent(run, lastAnswering);
    if (!newest) {
        verdict.kind = silent        ? PathVerdictKind::targetSilent
            : pathTraceFailedOf(run) ? PathVerdictKind::traceFailed
                                     : PathVerdictKind::gathering;
        verdict.lastAnsweringTtl = silent ? lastAnswering : std::nullopt;
        return reading;
    }
    judgeLoss(run, stats, verdict);

    const Spans load = loadSpansOf(run, now);
    std::optional<std::vector<Medians>> kept
        = memory ? memory->medians(run, *newest, window / 2, load) : std::optional<std::vector<Medians>>();
    const Stretches stretches = kept ? Stretches(run, *newest, window / 2, load, std::move(*kept))
                                     : Stretches(run, *newest, window / 2, load);
    const auto [overLevel, ongoing] = riseOverTheLevel(stretches, run);

    // The newest load test, against the run outside every load test.
    std::optional<PathFinding> underLoad;
    bool loadRunning = false;
    if (!load.empty()) {
        underLoad = firstRiseOf(run, risesUnder(run, { load.back() }, load), true);
        for (const PathAnnotation &mark : run.annotations)
            if (mark.kind == QLatin1String("load"))
                loadRunning = !mark.until;
    }
    const bool endedAfterLoad = overLevel && overLevel->until && (!underLoad || *overLevel->until > load.back().to);

    if (underLoad && loadRunning) {
        verdict.kind = PathVerdictKind::riseUnderLoad;
        verdict.finding = underLoad;
    } else if (overLevel && ongoing) {
        verdict.kind = PathVerdictKind::riseNow;
        verdict.finding = overLevel->finding;
        verdict.since = overLevel->since;
    } else if (endedAfterLoad) {
        verdict.kind = PathVerdictKind::riseEnded;
        verdict.finding = overLevel->finding;
        verdict.since = overLevel->since;
        verdict.until = overLevel->until;
    } else if (underLoad) {
        verdict.kind = PathVerdictKind::riseUnderLoad;
        verdict.finding = underLoad;
    } else if (const std::optional<PathFinding> steady = steadyRise(run, reading.hopStats, load, now)) {
        verdict.kind = PathVerdictKind::rise;
        verdict.finding = steady;
    } else {
        verdict.kind = PathVerdictKind::noRise;
    }
    // What is said of the target and the route comes first; where latency rises still stands.
    if (silent) {
        verdict.kind = PathVerdictKind::targetSilent;
        verdict.lastAnsweringTtl = lastAnswering;
    } else if (const std::optional<Instant> stopped
        = targetStoppedSince(run, newest->addMicroseconds(-window / 2 + 1))) {
        verdict.kind = PathVerdictKind::targetStopped;
        verdict.since = stopped;
        verdict.until.reset();
    } else if (pathTraceFailedOf(run)) {
        verdict.kind = PathVerdictKind::traceFailed;
    }
    return reading;
}

} // namespace

PathReading pathReadingOf(const PathRun &run, Instant now, bool tracingRoute, const PathFindingRules &rules)
{
    return readingOf(run, now, tracingRoute, rules, nullptr);
}

PathReading pathReadingOf(
    const PathRun &run, Instant now, bool tracingRoute, const PathFindingRules &rules, PathReadingMemory &memory)
{
    return readingOf(run, now, tracingRoute, rules, memory._state.get());
}

std::optional<PathFinding> pathFindingOf(const PathRun &run, Instant now, const PathFindingRules &rules)
{
    return pathReadingOf(run, now, false, rules).verdict.finding;
}

} // namespace lagwarden
