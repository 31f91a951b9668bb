// Framing of the receiver's byte stream into lines for the line loop.
#pragma once

#include <cstdio>

// Room for a received line: at most 125 characters of text and the NUL.
constexpr int LINE_BUFFER_SIZE = 128;
constexpr int LINE_READ_SIZE = 126;

// Reads the next line from `in` into `line` (LINE_BUFFER_SIZE characters).
// A line that fills the buffer without its LF is dropped whole, up to and
// including its LF: no sentence is that long, so it is two sentences glued
// together after a lost line end, and its pieces must not reach the parser.
// A line that holds a NUL byte is dropped too: no receiver sends one.
// Returns false at end of input or on a read error (see ferror).
bool next_line(FILE *in, char *line);

// True for a line that can only be the front of a sentence cut on the line:
// the receiver ends every sentence with CR LF, and this one ends otherwise
// and carries no checksum that could expose it. A byte turned into LF cuts
// a sentence so; decoded, the piece would publish a partial field.
bool cut_sentence(const char *line);
