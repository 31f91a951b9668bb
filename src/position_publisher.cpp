#include "position_publisher.h"

#include <cerrno>
#include <cstdio>

#include "GPS.h"
#include "position_file.h"

int32_t cpt_trame;

namespace {

struct PositionFile {
  const char *path;
  const char *name;  // the prefix of its error lines
  // Set while its publications fail, so that an obstacle in /tmp is
  // reported once per run of failures and not once per sentence.
  bool failing;
  // Something not this program's stood at the path once: said once a run.
  bool set_aside_reported;
  // The last publication succeeded: this program's own file is there.
  bool own_file_there;
};

PositionFile pos_init = {"/tmp/pos_init", "pos_init", false, false, false};
PositionFile pos_actu = {"/tmp/pos_actu", "pos_actu", false, false, false};

// Any user can fill /tmp, and empty it again, as often as it likes: that
// it is full is said once a run, for whichever file met it first, and not
// at every time it fills again.
bool full_tmp_reported = false;

bool full(int error) { return error == ENOSPC || error == EDQUOT; }

// /tmp is everybody's: a full disk or a read-only remount can stop any
// publication. A failure leaves the old file as it was and no new one; the
// next line tries again, so publication stops only while the obstacle
// stays.
bool publish(PositionFile &file, const char *text, size_t size) {
  const PublishResult result = publish_file(file.path, text, size, file.own_file_there);
  file.own_file_there = result != PublishResult::kFailed;
  if (result == PublishResult::kFailed) {
    const bool tmp_full = full(errno);
    if (!file.failing && !(tmp_full && full_tmp_reported)) perror(file.name);
    if (tmp_full) full_tmp_reported = true;
    file.failing = true;
    return false;
  }
  file.failing = false;
  if (result == PublishResult::kPublishedSetAside && !file.set_aside_reported) {
    fprintf(stderr, "%s: what stood there is kept as %s\n", file.path, set_aside_name());
    file.set_aside_reported = true;
  }
  return true;
}

}  // namespace

void mad(const char *line) {
  // While the fix holds every sentence publishes, whatever parse made of it.
  parse(line);
  if (!position_to_publish()) return;

  char text[64];
  const int size = snprintf(text, sizeof text, "%lf %lf", latitude_fixed * 1e-7, longitude_fixed * 1e-7);
  // A pos_init that cannot be written (a read-only or full /tmp) is tried
  // again on the next line, and meanwhile pos_actu keeps up.
  if (cpt_trame == 0 && publish(pos_init, text, static_cast<size_t>(size))) {
    cpt_trame = 1;
    return;
  }
  publish(pos_actu, text, static_cast<size_t>(size));
}

void remove_publication_leftovers() {
  remove_leftovers(pos_init.path);
  remove_leftovers(pos_actu.path);
}
