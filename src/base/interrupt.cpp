#include "base/interrupt.h"

#include <atomic>
#include <csignal>

#include "base/fault.h"

namespace vocalyse {
namespace {

std::atomic<int> received_signal{0};

extern "C" void on_signal(int signal_number) {
  int expected = 0;
  received_signal.compare_exchange_strong(expected, signal_number);
}

}  // namespace

void install_interrupt_handlers() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Past a file-size limit a write should fail and be reported like any
  // other failed write, not kill the run in the middle of a row.
  std::signal(SIGXFSZ, SIG_IGN);
}

bool interrupt_requested() noexcept { return received_signal.load(std::memory_order_relaxed) != 0; }

int interrupt_status() noexcept {
  int signal_number = received_signal.load(std::memory_order_relaxed);
  return signal_number == 0 ? 0 : 128 + signal_number;
}

void check_interrupt() {
  if (interrupt_requested()) throw Fault("", interrupt_status());
}

void simulate_interrupt(int signal_number) noexcept {
  int expected = 0;
  received_signal.compare_exchange_strong(expected, signal_number);
}

void clear_interrupt() noexcept { received_signal.store(0); }

}  // namespace vocalyse
