// How a long-running program's allocator holds memory between bursts of
// work. With the C library's defaults every thread that allocates gets an
// arena of its own (up to eight per core), and every arena keeps the memory
// freed in it; a program that idles between cycles or bursts would keep the
// peak of each for good.
#pragma once

namespace quellith::util {

// Lets at most `arenas` (at least 1) allocator arenas exist; threads share
// them. Call once at start-up, before the program's threads allocate.
// Does nothing where the C library has no such setting.
void LimitAllocatorArenas(int arenas);

// Hands the allocator's free pages back to the system, in every arena (not
// only at the top of the heap). Costs a walk over the free lists: call it
// once work has ended (after a cycle, when workers go idle), not per
// request. Safe from any thread, at the same time as other calls. Does
// nothing where the C library has no such call.
void GiveFreeMemoryBack();

}  // namespace quellith::util
