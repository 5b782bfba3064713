// The English trace: the routines' Russian formats and texts, each with its
// English counterpart. Not installed.
#pragma once

namespace dfp::detail {

// The English counterpart of a trace format or text, compared by its bytes;
// the format itself when it has none (formats that are already plain ASCII
// and keep their numbers apart). A counterpart takes the same arguments,
// except the direction matrix's heading, which takes its size twice more
// (trace_sized).
// returns: a NUL-terminated ASCII format with static storage.
const char* english_trace_format(const char* format) noexcept;

}  // namespace dfp::detail
