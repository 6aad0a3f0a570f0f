#include "models/network/network_intelligence_models.h"

namespace lagwarden {

} // namespace lagwarden
