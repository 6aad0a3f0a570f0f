#include "models/gaming/game_server_probe.h"

namespace lagwarden {

} // namespace lagwarden
