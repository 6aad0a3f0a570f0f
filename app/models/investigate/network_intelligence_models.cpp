#include "models/investigate/network_intelligence_models.h"

namespace lagwarden {

} // namespace lagwarden
