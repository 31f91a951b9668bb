// The read stream over the receiver's line, for the line loop.
#pragma once

#include <cstdio>

// Opens a read stream over the open descriptor `fd` of the receiver's line;
// closing the stream closes `fd`. It reads what a plain stream over `fd`
// would read, a line at a time: the line delivers a byte or two per read,
// so a read that ends inside a line is followed by a pause until that line
// should be complete, and the next read takes the rest in one go. The
// receiver's bytes wait in the line's queue meanwhile. A line is expected
// to end where the line at its place in the receiver's second ended the
// last seconds, if it kept about the same length (a receiver sends the same
// sentences in the same order every second); a line of a length that
// cannot be foretold is looked at again in short steps. A read that takes
// more than a pause brings shows a backlog, which is read on at once. When
// `fd` is not a serial line there is nothing to wait for, and no pause.
// One such stream at a time. Returns nullptr with errno set on failure.
FILE *open_line_stream(int fd);

// What the open stream has read from the line so far: every byte, and the
// line ends among them, whatever the framing then makes of the lines. For
// the receiver check's report.
struct LineStreamTotals {
  unsigned long long bytes;
  unsigned long long line_ends;
};
LineStreamTotals line_stream_totals();
