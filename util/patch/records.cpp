// The one compiled copy of the patch of each record type that patch.h
// declares as compiled elsewhere.
#include "util/patch/patch.h"

namespace quellith::patch {

template Outcome PatchContentToObjectByPath<v1::NodeResource>(v1::NodeResource*, std::string_view,
                                                              const v1::RawJson&, const Operation&);

}  // namespace quellith::patch
