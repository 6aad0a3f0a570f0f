#include "models/this_pc/memory_sample.h"

#include <algorithm>

#include <QHash>
#include <QSet>

#include "core/saturating.h"

namespace lagwarden {

MemoryPressure memoryPressureFromLevel(std::optional<qint64> level)
{
    switch (level.value_or(0)) {
    case 1:
        return MemoryPressure::normal;
    case 2:
        return MemoryPressure::elevated;
    case 4:
        return MemoryPressure::critical;
    default:
        return MemoryPressure::unknown;
    }
}

namespace {

QString appNameOf(const QString &key)
{
    QString name = key.mid(key.lastIndexOf(QLatin1Char('/')) + 1);
    if (name.endsWith(QLatin1String(".app")))
        name.chop(4);
    return name;
}

} // namespace

QList<MemoryApp> groupMemoryApps(const QList<MemoryProcess> &processes, int limit)
{
    QSet<qint64> seen;
    QList<MemoryApp> apps;
    QHash<QString, qsizetype> indexOfKey;
    for (const MemoryProcess &process : processes) {
        if (seen.contains(process.pid))
            continue;
        seen.insert(process.pid);
        QString key = process.command.trimmed();
        if (key.isEmpty())
            continue;
        const qsizetype bundle = key.indexOf(QLatin1String(".app/"));
        if (bundle >= 0)
            key.truncate(bundle + 4);
        auto it = indexOfKey.find(key);
        if (it == indexOfKey.end()) {
            it = indexOfKey.insert(key, apps.size());
            apps.append(MemoryApp { key, appNameOf(key), 0, 0 });
        }
        MemoryApp &app = apps[*it];
        // Figures from ps: an absurd one saturates rather than overflowing the sum.
        app.residentBytes = saturatingAdd(app.residentBytes, saturatingMultiply(process.residentKiB, 1024));
        app.processCount += 1;
    }
    // Stable: applications of equal size keep the order the system listed them in.
    std::stable_sort(apps.begin(), apps.end(),
        [](const MemoryApp &a, const MemoryApp &b) { return a.residentBytes > b.residentBytes; });
    if (apps.size() > limit)
        apps.resize(limit);
    return apps;
}

MemorySample MemorySample::unreadable(Instant at)
{
    MemorySample sample;
    sample.at = at;
    return sample;
}

} // namespace lagwarden
