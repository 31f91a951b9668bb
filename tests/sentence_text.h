// Test helper: a sentence as the receiver sends it.
#pragma once

#include <cstdio>
#include <string>

// '$' + body + '*' + checksum + CR LF.
inline std::string sentence(const std::string &body) {
  unsigned sum = 0;
  for (unsigned char c : body) sum ^= c;
  char tail[8];
  std::snprintf(tail, sizeof tail, "*%02X\r\n", sum);
  return "$" + body + tail;
}
