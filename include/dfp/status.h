// The one error shape of the layers around the minimiser: the parser, the
// option checks, the global search and the picture all say "bad input" this
// way. The routines of the classic program keep their own return values.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace dfp {

// What kind of fault a failure is, for callers that word some of them their own way.
enum class StatusKind {
  other,
  no_number,  // no number starts where one was expected (a list names the entry instead)
};

// Success, or a message naming what is wrong and, for a text, where.
struct Status {
  std::string message;           // empty on success; one line, no trailing newline
  std::ptrdiff_t position = -1;  // byte offset in the text the message is about (the text's
                                 // size for its end), or the index of the bad entry of a list
                                 // of values or terms; -1 when the message is about no one place
  StatusKind kind = StatusKind::other;

  bool ok() const noexcept { return message.empty(); }
  explicit operator bool() const noexcept { return ok(); }
};

// A failure with its message and position.
// requires: message is not empty.
inline Status failure(std::string message, std::ptrdiff_t position = -1,
                      StatusKind kind = StatusKind::other) {
  return Status{std::move(message), position, kind};
}

}  // namespace dfp
