#include "services/this_pc/memory_reader.h"

#include <QProcess>

namespace lagwarden {

std::unique_ptr<MemoryReader> memoryReaderForPlatform(
    std::shared_ptr<const DesktopCommandRunner> runner, const Clock &clock, std::shared_ptr<ProcessTableSampler>)
{
    return std::make_unique<MacMemoryReader>(std::move(runner), clock);
}

namespace {

QCoro::Task<bool> openActivityMonitor()
{
    co_return QProcess::startDetached(
        QStringLiteral("/usr/bin/open"), { QStringLiteral("-b"), QStringLiteral("com.apple.ActivityMonitor") });
}

} // namespace

SystemMonitorOpener systemMonitorOpenerForPlatform()
{
    return openActivityMonitor;
}

} // namespace lagwarden
