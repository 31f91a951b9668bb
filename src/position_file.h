// Publication of a position file that readers always see whole, in a
// world-writable directory shared with every user of the board.
#pragma once

#include <cstddef>

enum class PublishResult {
  kPublished,
  // Published; what stood at the path was not this program's file and is
  // kept, untouched, under the name set_aside_name() gives.
  kPublishedSetAside,
  // Not published: errno tells why; the old file is as it was and the new
  // one is gone.
  kFailed,
};

// Replaces whatever is at `path` with a file of exactly `size` bytes of
// `text`. The bytes go into a new file under a random name (path, a dot and
// 16 hexadecimal digits) created exclusively in the same directory (never
// through an existing name or a link, mode 0644 less the umask), which then
// takes the place of `path` in one step: a reader finds the old file or the
// new one, never nothing. Whatever stood there, of any kind and any owner,
// goes to the new file's name; this program's own file (regular, this
// user's, one name) is then removed, anything else is left there, and no
// link is followed. Where names cannot be exchanged, anything but this
// program's file is moved to a random name of its own first, and kept.
//
// `own_file_there`: the caller's last publication to `path` succeeded, so
// this program's own file stands there, which in the sticky /tmp nobody but
// root can move or replace. The new file is then simply renamed over it;
// only when that fails (root freed the path and something else stands
// there) is it exchanged as above.
PublishResult publish_file(const char *path, const char *text, size_t size, bool own_file_there);

// After kPublishedSetAside: where what stood at the path now is.
const char *set_aside_name();

// Removes the new file of a publication that a signal interrupted, so that
// no temporary file is left behind. Async-signal-safe.
void drop_unfinished_file();

// Removes the new files that earlier runs killed mid-publication left next
// to `path`. Only regular files of this user with one name, a name that
// publish_file makes, are removed; a link is never followed. Call it only
// while no other process publishes to `path`.
void remove_leftovers(const char *path);
