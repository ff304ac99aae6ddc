#include "util/restful/bounded_text.h"

#include <algorithm>

namespace quellith::restful {

void ReserveWithin(std::string& text, std::size_t extra, std::size_t cap) {
  const std::size_t need = text.size() + extra;
  if (need <= text.capacity()) return;
  std::size_t next = std::max(need, 4 * text.capacity());
  // A step that would pass half the cap goes to the cap at once: one more
  // step just short of it would cost nearly the cap again.
  if (next > cap / 2) next = std::max(cap, need);
  // A new string with exactly that capacity: std::string::reserve may
  // round a request up to twice the old capacity, past the cap.
  std::string bigger;
  bigger.reserve(next);
  bigger.append(text);
  text.swap(bigger);
}

}  // namespace quellith::restful
