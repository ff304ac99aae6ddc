#include "util/allocator/allocator.h"

#include <algorithm>
#include <mutex>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace quellith::util {

void LimitAllocatorArenas(int arenas) {
#ifdef __GLIBC__
  mallopt(M_ARENA_MAX, std::max(arenas, 1));
#else
  (void)arenas;
#endif
}

void GiveFreeMemoryBack() {
#ifdef __GLIBC__
  // Where the C library's allocator is not the one in use (a sanitizer's
  // takes its place), the first trim also sets the allocator up, and that
  // set-up is not safe to run twice at once: each of two threads would be
  // counted as the main arena's one user, and the second to exit aborts the
  // process. Trims walk every arena anyway; one at a time costs nothing.
  static std::mutex one_trim_at_a_time;
  std::lock_guard lock(one_trim_at_a_time);
  malloc_trim(0);
#endif
}

}  // namespace quellith::util
