// The board's line to the GPS receiver: the two pins that carry it, the
// lock that makes this the board's one serial_web, taking the line back
// from whoever opened it before, setting it raw, and giving its settings
// back. The service and --check both start the board through here. Every
// failure ends the program with status 255 and its error line.
#pragma once

#include <termios.h>

// The one-instance lock: a file that only root can create, never the line
// itself, as anyone who opened the line could take a lock on it first.
extern const char kInstanceLock[];

// Takes the one-instance lock for as long as the process lives. Returns
// false, having touched nothing, when another process holds it.
bool take_instance_lock();

// Ends the program: another serial_web holds the one-instance lock; the
// error line, then its holder.
[[noreturn]] void fail_instance_held();

// Puts both pins in the mode that gives them to the UART.
void init_gpio();

// Opens `device`, takes it back from every descriptor opened on it before
// (they can no longer read, lock, make exclusive or retune it), saves its
// settings and sets it raw 8N1 at `speed`; then gives up the capability
// that the taking back needed. Returns the descriptor, blocking.
int init_serial(const char *device, speed_t speed);

// Gives the line the settings it was found with, once. Async-signal-safe;
// the descriptor itself closes with the process or the stream.
void restore_line();
