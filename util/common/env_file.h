// KEY=value files (the node env file): reading one key, rewriting one key.
//
// A line whose first non-blank character is "#" is a comment. A line's key
// is the text before its first "=", blanks trimmed; its value is everything
// after that "=", so a value may itself contain "=".
#pragma once

#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>

#include "util/result/result.h"

namespace quellith::util {

// The first line that is not a comment and whose key equals `key` exactly,
// with its line ending removed; "" when no line has that key. Fails with
// "cannot open file=<path>: <cause>" or "read content error from file:
// <cause>". A line longer than 64 KiB fails with "read content error from
// file: token too long" as soon as its first 64 KiB are read, so a hostile
// file costs no more memory than that, however long its lines.
Result<std::string> GetContentWithKeywordFromFile(const std::string& path, std::string_view key);

// The same scan over an open stream; reads no further into a line than its
// 64 KiB limit (plus what the stream buffers ahead).
Result<std::string> GetContentWithKeywordFromStream(std::istream& in, std::string_view key);

// The value of a KEY=value line: the text after the first "=", unchanged,
// except that a value containing a double quote loses all leading and
// trailing double quotes. Blanks are kept. "" for a line without "=".
std::string EnvLineValue(std::string_view line);

// True when `value`, written as the value of `key` by updateConfigKeyValue,
// reads back exactly: it holds no line feed, carriage return, tab,
// backslash, "#", NUL or double quote (a reader drops quotes around a value)
// and its line fits the readers' 64 KiB line limit.
bool EnvValueReadsBack(std::string_view key, std::string_view value);

// Rewrites every non-comment line whose key equals `key` to
// <leading blanks>KEY=<value>, keeping a trailing "# comment" of the old line
// (after one blank); other lines stay byte for byte. The new text goes to a
// temporary file in the same directory that takes the old file's mode and
// is synced, then renamed over the old file, so a crash leaves either the
// old or the new file.
//
// Where a rename cannot replace the file without breaking it apart from its
// other names (a file bind-mounted on its own, as containers do, refuses the
// rename with EBUSY or EXDEV; a file with several hard links would lose
// them), the new text is written into the file itself: room for it is
// reserved first, it is synced, and the synced temporary copy of the new
// text stays beside the file until then. A failed write there puts the old
// text back as far as the disk allows.
//
// Fails with "invalid character in newValue" for a value holding a line
// feed, carriage return, tab, backslash, "#" or NUL; "invalid character in
// key" for an empty key or one holding "=", "#" or whitespace; the read error
// of reading the file ("cannot open file=<path>: <cause>" or "read content
// error from file: <path>"); "not found key filed=<key> from
// share-quellith.env file." when no line has the key; or a write error
// ("write file=<path> failed, <step>: <cause>"), which leaves the old file
// intact, except for "sync directory", where the new text is in place but
// its durability after a crash is not assured.
Outcome updateConfigKeyValue(const std::string& path, std::string_view key, std::string_view value);

}  // namespace quellith::util
