// Publication of a position file that readers always see whole.
#pragma once

#include <cstddef>

enum publish_result {
  PUBLISHED,
  WRITE_FAILED,   // the old file is untouched and no temporary file is left
  CREATE_FAILED,  // no new file could be made next to the position file
  RENAME_FAILED,  // the new file could not replace it (and was removed)
};

// Replaces the file at `path` with exactly `size` bytes of `text`: the bytes
// go into a new file created exclusively in the same directory (never
// through an existing name or a link, mode 0666 less the umask), which is
// then renamed over `path`. On failure errno tells why.
publish_result publish_file(const char *path, const char *text, size_t size);

// Removes the new file of a publication that a signal interrupted, so that
// no temporary file is left behind. Async-signal-safe.
void drop_unfinished_file();
