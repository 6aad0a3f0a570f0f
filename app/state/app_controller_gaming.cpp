#include "state/app_controller.h"

namespace lagwarden {

void AppController::_startGameDetection()
{
    // Its first poll runs now; a later run of initialize finds it started and changes nothing.
    // TODO(issue 44): on the first run, listen to the detected-game events, which start and end gaming
    // sessions.
    _services.gameDetection->start();
}

} // namespace lagwarden
