#include "util/restful/bounded_text.h"

#include <algorithm>

namespace quellith::restful {

void ReserveWithin(std::string& text, std::size_t extra, std::size_t cap) {
  const std::size_t need = text.size() + extra;
  if (need <= text.capacity()) return;
  const std::size_t next = std::min(std::max(need, 2 * text.capacity()), std::max(cap, need));
  // A new string with exactly that capacity: std::string::reserve may
  // round a request up to twice the old capacity, past the cap.
  std::string bigger;
  bigger.reserve(next);
  bigger.append(text);
  text.swap(bigger);
}

}  // namespace quellith::restful
