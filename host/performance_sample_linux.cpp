#include "host/performance_sample.h"

#include <ctime>
#include <sys/resource.h>
#include <unistd.h>

#include <QCborArray>
#include <QFile>
#include <QList>

#include "channels/memory_pressure_level.h"

namespace lagwarden {

namespace {

std::optional<QByteArray> readProcFile(const char *path)
{
    // /proc files report a size of 0, so read until the end rather than by size.
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// The first line that starts with `name` followed by a space, split at white space.
QList<QByteArray> fieldsOfLine(const QByteArray &text, const QByteArray &name)
{
    for (const QByteArray &line : text.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (!fields.isEmpty() && fields.first() == name)
            return fields;
    }
    return {};
}

} // namespace

std::optional<std::array<qint64, 4>> cpuTicksFromProcStat(const QByteArray &procStat)
{
    // cpu  user nice system idle iowait irq softirq steal guest guest_nice, in clock ticks. Older kernels
    // stop after idle; guest time is already counted in user.
    const QList<QByteArray> fields = fieldsOfLine(procStat, "cpu");
    if (fields.size() < 5)
        return std::nullopt;
    std::array<qint64, 8> value {};
    for (int i = 0; i < 8 && i + 1 < fields.size(); ++i) {
        bool ok = false;
        value[size_t(i)] = fields[i + 1].toLongLong(&ok);
        if (!ok || value[size_t(i)] < 0)
            return std::nullopt;
    }
    const auto [user, nice, system, idle, iowait, irq, softirq, steal] = value;
    // Waiting for input and output is idle time; interrupts and time taken by the hypervisor are system
    // time. So the four add up to all the time the processors had, as busy and idle.
    return std::array<qint64, 4> { user, system + irq + softirq + steal, idle + iowait, nice };
}

QCborMap performanceSample()
{
    QCborMap sample;
    // Time since boot without the time asleep, as the system's own uptime counts it.
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    sample.insert(QStringLiteral("uptimeMicros"), qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
    sample.insert(QStringLiteral("cores"), qint64(::sysconf(_SC_NPROCESSORS_ONLN)));
    sample.insert(QStringLiteral("physicalBytes"), qint64(::sysconf(_SC_PHYS_PAGES)) * qint64(::sysconf(_SC_PAGESIZE)));

    // Kept in 64 bits: cut to 32 they would wrap within weeks on a machine with many processors.
    if (const std::optional<QByteArray> stat = readProcFile("/proc/stat"))
        if (const auto ticks = cpuTicksFromProcStat(*stat))
            sample.insert(
                QStringLiteral("cpuTicks"), QCborArray { (*ticks)[0], (*ticks)[1], (*ticks)[2], (*ticks)[3] });

    rusage usage {};
    if (::getrusage(RUSAGE_SELF, &usage) == 0)
        sample.insert(QStringLiteral("selfCpuMicros"),
            (qint64(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000 + usage.ru_utime.tv_usec
                + usage.ru_stime.tv_usec);

    if (const std::optional<QByteArray> psi = readProcFile("/proc/pressure/memory"))
        if (const std::optional<int> level = memoryPressureFromPsi(*psi))
            sample.insert(QStringLiteral("pressure"), *level);
    return sample;
}

} // namespace lagwarden
