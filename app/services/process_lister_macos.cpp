#include "services/process_lister.h"

namespace lagwarden {

// The Mac's ps prints the executable's whole path: nothing is cut.
QString completeListedCommand(qint64, const QString &command)
{
    return command;
}

} // namespace lagwarden
