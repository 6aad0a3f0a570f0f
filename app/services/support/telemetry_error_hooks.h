#pragma once

namespace lagwarden {

class AppTelemetryService;

// From now on the toolkit's critical messages are sent to `telemetry` as fatal errors with the context
// {"library": the message's category}, after being printed as before; and the exception of every detached
// task (work nobody awaited) is sent to `telemetry` as a fatal
// error without context, and still printed on standard error as before. The entry point calls it once,
// right after making the telemetry service; the hook forgets a telemetry service that has been destroyed.
void installErrorHandlers(AppTelemetryService *telemetry);

} // namespace lagwarden
