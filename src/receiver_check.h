// serial_web --check [SECONDS]: for bringing up a board. Reads the receiver
// for a while on the line set up as the service sets it, and tells what it
// sent and why nothing would be published, with the likely cause and the
// next step. /tmp is never touched.
#pragma once

// How long the command line asks the check to read: SECONDS, or the default
// for a bare --check; 0 when it is no --check command line.
int receiver_check_seconds(int argc, char **argv);

// Runs the check on `device` for `seconds` and returns the program's exit
// status: whether the service would publish now, or that a running
// serial_web holds the line (then neither the pins nor the line are
// touched).
int check_receiver(const char *device, int seconds);
