// A second decoder, written step by step with the C library's own calls
// (strstr, strchr, atof, atol, fmod) and no shortcuts, kept only to check
// the fast parser against it on many generated sentences.
#pragma once

#include "fix_state.h"

bool reference_parse(FixState &state, const char *line);
