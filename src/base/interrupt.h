// Ctrl-C, SIGTERM, SIGHUP and SIGPIPE.
//
// The handlers only set a flag. They are installed without SA_RESTART, so
// that a call blocked on a pipe, a FIFO or a terminal returns EINTR; the
// frame loop, the pre-scan, the readers, the outputs and the key wait look at
// the flag between units of work and after every call that failed or was cut
// short, and end the run through a Fault with an empty message and status
// 128 + the signal's number (130, 143, 129, 141), so that every file is
// closed with whole lines only and the window is closed on the way out.
#pragma once

#include <signal.h>

namespace vocalyse {

void install_interrupt_handlers();
bool interrupt_requested() noexcept;
// 128 + the signal number of the first signal received, 0 when none.
int interrupt_status() noexcept;
// Throws the interrupt Fault when a signal has arrived.
void check_interrupt();
// Marks a signal as received without raising it: Ctrl-C typed in the
// window, a write to a pipe that has no reader (EPIPE), and tests.
void simulate_interrupt(int signal_number) noexcept;
void clear_interrupt() noexcept;

// A source of interrupts of the calling thread besides the signals, for as
// long as the object lives: check_interrupt in this thread (and only in it)
// calls check(context) after it has looked at the flag, and check may throw
// to end the run there. A program that embeds the run (the Python module)
// asks its own signal handling this way, without the process-wide flag that
// would stop every run of the process at once. Sources nest; the newest is
// asked.
class ThreadInterruptSource {
 public:
  ThreadInterruptSource(void (*check)(void* context), void* context) noexcept;
  ~ThreadInterruptSource();
  ThreadInterruptSource(const ThreadInterruptSource&) = delete;
  ThreadInterruptSource& operator=(const ThreadInterruptSource&) = delete;

 private:
  friend void check_interrupt();
  void (*check_)(void*);
  void* context_;
  ThreadInterruptSource* previous_;
};

// While it lives, the signals above are blocked in the calling thread, and so
// in every thread started meanwhile: those threads leave the signals to the
// main thread, whose blocked calls they are meant to interrupt.
class InterruptsBlocked {
 public:
  InterruptsBlocked();
  ~InterruptsBlocked();
  InterruptsBlocked(const InterruptsBlocked&) = delete;
  InterruptsBlocked& operator=(const InterruptsBlocked&) = delete;

 private:
  sigset_t saved_;
};

}  // namespace vocalyse
