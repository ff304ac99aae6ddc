// The per-placement state: prepared once by the scheduling steps for the
// job in hand, before the filters run, and read by every plugin call of
// that placement. The plugins that need prepared values add them here, so
// that no plugin converts the same quantities again for every call.
#pragma once

namespace quellith::scheduler::framework {

struct PlacementState {};

}  // namespace quellith::scheduler::framework
