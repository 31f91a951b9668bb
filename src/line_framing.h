// Framing of the receiver's byte stream into the sentences the line loop
// hands to the publisher.
#pragma once

#include <cstdio>

// The longest line the loop hands on: 125 characters of text, its LF
// included. A line buffer holds 128 characters, of which a line fills at
// most 126, its text and the NUL.
constexpr int kLongestLineText = 125;
constexpr int kLineBufferSize = 128;
constexpr int kLineReadSize = kLongestLineText + 1;
static_assert(kLineReadSize <= kLineBufferSize, "a line and its NUL fit in the buffer");

// Reads from `in` into `line` (kLineBufferSize characters) the next line
// that may be a sentence, and is the one place that decides which lines go
// on to the publisher. Dropped, as damage on the line or as no sentence:
// - a line that fills the buffer without its LF, whole, up to and including
//   its LF: no sentence is that long, so it is two sentences glued together
//   after a lost line end, and none of its pieces may be decoded;
// - a line that holds a NUL byte: no receiver sends one;
// - a line that does not start with '$';
// - a line with no '*' that does not end in CR LF: the front of a sentence
//   cut by a byte that turned into a LF, which has lost its checksum.
// A line that carries a '*' goes on as it stands: its checksum is the
// decoder's to judge.
// Returns false at end of input or on a read error (see ferror).
bool next_sentence(FILE *in, char *line);
