#include "services/this_pc/memory_reader.h"

#include <unistd.h>

#include <QFileInfo>
#include <QProcess>

namespace lagwarden {

std::unique_ptr<MemoryReader> memoryReaderForPlatform(
    std::shared_ptr<const DesktopCommandRunner>, const Clock &clock, std::shared_ptr<ProcessTableSampler> processTable)
{
    if (!processTable)
        return std::make_unique<LinuxMemoryReader>(clock);
    return std::make_unique<LinuxMemoryReader>(std::move(processTable), qint64(::sysconf(_SC_PAGESIZE)), clock);
}

namespace {

QCoro::Task<bool> openInstalledSystemMonitor()
{
    // The system monitors of the common desktops, by their installed paths: a name looked up on the search
    // path could be anything the user's PATH puts first.
    static const char *const monitors[] = { "/usr/bin/gnome-system-monitor", "/usr/bin/plasma-systemmonitor",
        "/usr/bin/ksysguard", "/usr/bin/mate-system-monitor", "/usr/bin/xfce4-taskmanager", "/usr/bin/lxtask" };
    for (const char *monitor : monitors) {
        const QString path = QString::fromLatin1(monitor);
        if (QFileInfo(path).isExecutable())
            co_return QProcess::startDetached(path, {});
    }
    co_return false;
}

} // namespace

SystemMonitorOpener systemMonitorOpenerForPlatform()
{
    return openInstalledSystemMonitor;
}

} // namespace lagwarden
