#pragma once

#include <ostream>

#include "services/probes/native/native_hop_probe.h"

namespace lagwarden {

// Readable hop replies in test failures.
void PrintTo(HopReplyKind kind, std::ostream *out);
void PrintTo(const HopReply &reply, std::ostream *out);

} // namespace lagwarden
