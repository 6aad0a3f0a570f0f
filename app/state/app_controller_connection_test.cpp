#include "state/app_controller.h"

namespace lagwarden {

void AppController::useConnectionTest(ConnectionTestController &connectionTest)
{
    _connectionTest = &connectionTest;
}

} // namespace lagwarden
