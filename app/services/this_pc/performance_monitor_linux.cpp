#include "services/this_pc/performance_monitor.h"

#include <unistd.h>

#include <QFile>
#include <QList>

namespace lagwarden {

std::optional<qint64> selfResidentBytes()
{
    // "size resident shared ..." in pages.
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QList<QByteArray> pages = statm.readAll().simplified().split(' ');
    bool ok = false;
    const qint64 resident = pages.value(1).toLongLong(&ok);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (!ok || resident < 0 || pageSize <= 0)
        return std::nullopt;
    return resident * pageSize;
}

} // namespace lagwarden
