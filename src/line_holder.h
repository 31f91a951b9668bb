// Who holds the receiver's line when the program cannot have it: the
// administrator reads the answer in the service's journal.
#pragma once

// Writes one line to standard error, "DEVICE: held by PID (COMMAND)", with
// every process that /proc shows holding `device`: the holder of its lock
// where there is one, else every process that has it open. Writes nothing
// where /proc shows none.
void report_line_holders(const char *device);
