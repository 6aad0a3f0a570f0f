#include "services/this_pc/process_lister.h"

namespace lagwarden {

// The Mac's ps prints the executable's whole path: nothing is cut.
QString completeListedCommand(qint64, const QString &command)
{
    return command;
}

std::shared_ptr<const ProcessLister> processListerForPlatform(
    std::shared_ptr<const DesktopCommandRunner> runner, std::shared_ptr<ProcessTableSampler>)
{
    return std::make_shared<const PosixProcessLister>(std::move(runner));
}

} // namespace lagwarden
