// Growing a text buffer that holds data from a peer, up to a cap.
#pragma once

#include <cstddef>
#include <string>

namespace quellith::restful {

// Makes room in `text` for `extra` more bytes. The capacity grows
// geometrically (fourfold, and straight to `cap` once past half of it), so
// that appending piece by piece stays linear, but never past `cap` (nor past
// what the bytes need, when they need more than `cap`): a buffer filled up to
// its cap holds `cap` bytes, and all the buffers it passed through together
// about a third as much again, which matters where freed memory is not
// reused at once.
void ReserveWithin(std::string& text, std::size_t extra, std::size_t cap);

}  // namespace quellith::restful
