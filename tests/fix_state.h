// Test helpers: a copy of the whole fix state, and the names of the fields
// whose bits differ between two copies. The fields are the decoder's own
// list, GPS_FIX_STATE.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "GPS.h"

struct FixState {
#define GPS_STATE_MEMBER(type, name, group) type name;
  GPS_FIX_STATE(GPS_STATE_MEMBER)
#undef GPS_STATE_MEMBER
};

inline FixState capture() {
  FixState s{};
#define GPS_CAPTURE(type, name, group) s.name = ::name;
  GPS_FIX_STATE(GPS_CAPTURE)
#undef GPS_CAPTURE
  return s;
}

inline void restore(const FixState &s) {
#define GPS_RESTORE(type, name, group) ::name = s.name;
  GPS_FIX_STATE(GPS_RESTORE)
#undef GPS_RESTORE
}

namespace fix_state_detail {
inline std::vector<std::string> changed(const FixState &a, const FixState &b, bool every_group,
                                        FixFieldGroup only) {
  std::vector<std::string> names;
#define GPS_COMPARE(type, name, group)                                   \
  if ((every_group || only == FixFieldGroup::group) &&                   \
      std::memcmp(&a.name, &b.name, sizeof a.name) != 0)                 \
    names.push_back(#name);
  GPS_FIX_STATE(GPS_COMPARE)
#undef GPS_COMPARE
  return names;
}
}  // namespace fix_state_detail

// Compared by bits, so -0.0 against 0.0 counts as a change.
inline std::vector<std::string> changed_fields(const FixState &a, const FixState &b) {
  return fix_state_detail::changed(a, b, true, FixFieldGroup::kTime);
}

// The same among the fields of one group.
inline std::vector<std::string> changed_fields(const FixState &a, const FixState &b, FixFieldGroup only) {
  return fix_state_detail::changed(a, b, false, only);
}

// Copies the fields of one group.
inline void copy_group(FixState &to, const FixState &from, FixFieldGroup only) {
#define GPS_COPY(type, name, group) \
  if (only == FixFieldGroup::group) to.name = from.name;
  GPS_FIX_STATE(GPS_COPY)
#undef GPS_COPY
}
