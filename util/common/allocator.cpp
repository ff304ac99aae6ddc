#include "util/common/allocator.h"

#include <algorithm>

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
  malloc_trim(0);
#endif
}

}  // namespace quellith::util
