// What the line loop does with each line: has it decoded and, while the
// receiver reports a fix, publishes the position for other processes on
// the board as "/tmp/pos_init" (first position of the run) and
// "/tmp/pos_actu" (latest).
#pragma once

#include <cstdint>

// 0 until /tmp/pos_init has been published by this run, then 1: it is
// published once, whatever becomes of /tmp/pos_actu.
extern int32_t cpt_trame;

// Decodes `line` and, while the fix holds, publishes the position:
// to /tmp/pos_init while that has not been published yet, and to
// /tmp/pos_actu on every line that does not publish /tmp/pos_init.
void mad(const char *line);

// Removes what runs killed mid-publication left next to the position
// files. Call it only while no other instance can be publishing.
void remove_publication_leftovers();
