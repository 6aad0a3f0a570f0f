#pragma once

namespace lagwarden {

// Gives the whole pages of memory freed inside the process back to the system. The allocator keeps freed
// blocks for later; where megabytes were freed between blocks still in use (the copy of a run a save has
// written, say), it would keep them resident for good. Safe from any thread; costs a walk over the free
// blocks, so it is for after such a release, not for every free.
void releaseFreedMemory();

} // namespace lagwarden
