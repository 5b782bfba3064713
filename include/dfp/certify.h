// Certification and refinement of an end point, in double.
#pragma once

namespace dfp {

// What kind of point a run ended at.
enum class PointKind { strict_minimum, degenerate_minimum, degenerate, saddle, maximum, not_stationary };

// "strict minimum", "degenerate minimum", "degenerate point", "saddle", "maximum", "not stationary".
inline const char* point_kind_name(PointKind kind) {
  switch (kind) {
    case PointKind::strict_minimum: return "strict minimum";
    case PointKind::degenerate_minimum: return "degenerate minimum";
    case PointKind::degenerate: return "degenerate point";
    case PointKind::saddle: return "saddle";
    case PointKind::maximum: return "maximum";
    case PointKind::not_stationary: return "not stationary";
  }
  return "unknown";
}

}  // namespace dfp
