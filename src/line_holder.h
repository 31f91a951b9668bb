// Who holds the receiver's line, or the one-instance lock, when the program
// cannot have it: the administrator reads the answer in the service's
// journal.
#pragma once

#include <cstddef>

// Writes one line to standard error, "PATH: held by PID (COMMAND), ...",
// with every process that /proc shows holding `path`: the holders of its
// lock where there are any, else, for a device, every process that has it
// open. Each name has every byte below 0x20 or from 0x7f up, and the
// backslash, written as \xHH, so that no name can add a line of its own
// to the journal or pass for another. Writes nothing where /proc shows
// none.
void report_holders(const char *path);

// The same report without its line end, into `text` (`size` bytes, cut to
// fit), for the bring-up report on standard output: "" where /proc shows
// none.
void describe_holders(const char *path, char *text, size_t size);
