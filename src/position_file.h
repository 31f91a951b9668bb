// Publication of a position file that readers always see whole, in a
// world-writable directory shared with every user of the board.
#pragma once

#include <cstddef>

enum publish_result {
  PUBLISHED,
  CREATE_FAILED,  // no new file could be made next to the position file
  WRITE_FAILED,   // the new file could not be filled (and was removed)
  RENAME_FAILED,  // the new file could not replace it (and was removed)
};

// Replaces the file at `path` with exactly `size` bytes of `text`: the bytes
// go into a new file under a random name (path, a dot and 16 hexadecimal
// digits) created exclusively in the same directory (never through an
// existing name or a link, mode 0666 less the umask), which is then renamed
// over `path`. On failure errno tells why, the old file is as it was and
// the new one is gone.
publish_result publish_file(const char *path, const char *text, size_t size);

// Removes the new file of a publication that a signal interrupted, so that
// no temporary file is left behind. Async-signal-safe.
void drop_unfinished_file();

// Removes the new files that earlier runs killed mid-publication left next
// to `path`. Only regular files of this user with a name that publish_file
// makes are removed; a link is never followed. Call it only while no other
// process publishes to `path`.
void remove_leftovers(const char *path);
