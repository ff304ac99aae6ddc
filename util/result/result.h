// The error vocabulary of the whole code base: a step either gives a value
// (or is done) or gives the text of why it failed, "<step> failed, <cause>".
//
//   Result<Job> Load(...);        // a job, or the error text
//   Outcome Save(const Job&);     // done, or the error text
//
//   auto job = Load(...);
//   if (!job) return ErrorOf(job);   // hands the error on, whatever the caller returns
//
// Exceptions never leave the module that catches them: a module that uses a
// throwing library catches at its edge and returns one of these instead.
// This header is a leaf (standard headers only), so every package may use it.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace quellith {

// A value, or the text of why there is none.
template <class T>
using Result = std::expected<T, std::string>;

// Done, or the text of why not.
using Outcome = std::expected<void, std::string>;

// The error of a failed step, ready to return from any function that returns
// a Result or an Outcome. Moves the text out of `failed`, which the caller
// no longer uses.
template <class T>
std::unexpected<std::string> ErrorOf(std::expected<T, std::string>& failed) {
  return std::unexpected(std::move(failed.error()));
}
template <class T>
std::unexpected<std::string> ErrorOf(std::expected<T, std::string>&& failed) {
  return std::unexpected(std::move(failed.error()));
}
template <class T>
std::unexpected<std::string> ErrorOf(const std::expected<T, std::string>& failed) {
  return std::unexpected(failed.error());
}

}  // namespace quellith
