#include "base/interrupt.h"

#include <pthread.h>

#include <atomic>
#include <csignal>

#include "base/fault.h"

namespace vocalyse {
namespace {

std::atomic<int> received_signal{0};

// The calling thread's own source of interrupts, if it has one.
thread_local ThreadInterruptSource* thread_source = nullptr;

extern "C" void on_signal(int signal_number) {
  int expected = 0;
  received_signal.compare_exchange_strong(expected, signal_number);
}

sigset_t run_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&set, signal_number);
  return set;
}

}  // namespace

void install_interrupt_handlers() {
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: blocked calls return EINTR
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGPIPE, &action, nullptr);
  // A run started under nohup keeps running when its terminal goes away.
  struct sigaction hangup {};
  if (sigaction(SIGHUP, nullptr, &hangup) == 0 && hangup.sa_handler != SIG_IGN) {
    sigaction(SIGHUP, &action, nullptr);
  }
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
  if (thread_source != nullptr) thread_source->check_(thread_source->context_);
}

ThreadInterruptSource::ThreadInterruptSource(void (*check)(void* context), void* context) noexcept
    : check_(check), context_(context), previous_(thread_source) {
  thread_source = this;
}

ThreadInterruptSource::~ThreadInterruptSource() { thread_source = previous_; }

void simulate_interrupt(int signal_number) noexcept {
  int expected = 0;
  received_signal.compare_exchange_strong(expected, signal_number);
}

void clear_interrupt() noexcept { received_signal.store(0); }

InterruptsBlocked::InterruptsBlocked() {
  sigset_t blocked = run_signals();
  pthread_sigmask(SIG_BLOCK, &blocked, &saved_);
}

InterruptsBlocked::~InterruptsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace vocalyse
