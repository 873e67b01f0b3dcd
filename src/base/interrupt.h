// Ctrl-C and SIGTERM.
//
// The handlers only set a flag. The frame loop, the pre-scan and the key wait
// look at it between units of work and end the run through a Fault with status
// 130 (SIGINT) or 143 (SIGTERM) and an empty message, so that every file is
// closed with whole lines only and the window is closed on the way out.
#pragma once

namespace vocalyse {

void install_interrupt_handlers();
bool interrupt_requested() noexcept;
// 128 + the signal number of the first signal received, 0 when none.
int interrupt_status() noexcept;
// Throws the interrupt Fault when a signal has arrived.
void check_interrupt();
// Marks a signal as received without raising it: Ctrl-C typed in the
// window, and tests.
void simulate_interrupt(int signal_number) noexcept;
void clear_interrupt() noexcept;

}  // namespace vocalyse
