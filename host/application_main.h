#pragma once

namespace lagwarden {

// The host's process: creates the application, keeps to one running program per user, creates the
// messenger, the main window and the delegate, calls App's entry point and runs the event loop until the
// program quits; answers the loop's exit code. The arguments go to the application unchanged; the host
// reads none itself, so "--launched-at-login" makes an ordinary start.
int applicationMain(int argc, char **argv);

} // namespace lagwarden
