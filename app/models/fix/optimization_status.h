#pragma once

namespace lagwarden {

// Whether the recommended system settings are in place; `unknown` until the controller has worked it out.
enum class OptimizationStatus { unknown, optimized, notOptimized };

} // namespace lagwarden
