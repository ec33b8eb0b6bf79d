/*
 * Turns a signal into an exception in two steps: the handler only stores the signal's number, and
 * a later check, outside the handler, throws. The stored number also decides how the process ends.
 */
#include "interruption.h"

#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <string>

namespace harness {

namespace {

constexpr int interrupting_signals[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t arrived = 0;
std::atomic<bool> thrown = false;
std::atomic<int> cleaning_up = 0;

void note_signal(int signal)
{
    // The first signal wins: a SIGTERM after a SIGINT leaves 2 here.
    if (arrived == 0) {
        arrived = signal;
    }
}

}  // namespace

Interrupted::Interrupted(int signal)
    : std::runtime_error(std::string("interrupted by SIG") + sigabbrev_np(signal)), signal_(signal)
{
}

void interrupt_on_signals()
{
    // Without SA_RESTART, a signal also ends the poll that a wait sits in.
    struct sigaction action = {};
    action.sa_handler = note_signal;
    sigemptyset(&action.sa_mask);
    for (const int signal : interrupting_signals) {
        sigaction(signal, &action, nullptr);
    }
}

int interruption()
{
    return arrived;
}

void throw_if_interrupted()
{
    // The exchange comes last, so that a check held back by a clean-up or by an exception in
    // flight does not use up the single throw.
    if (arrived != 0 && cleaning_up == 0 && std::uncaught_exceptions() == 0 && !thrown.exchange(true)) {
        throw Interrupted(arrived);
    }
}

void end_if_interrupted(const char *who)
{
    const int signal = arrived;
    if (signal == 0) {
        return;
    }
    std::fprintf(stderr, "%s: interrupted by SIG%s; what it had started has ended and is removed\n", who,
                 sigabbrev_np(signal));
    std::fflush(stderr);
    ::signal(signal, SIG_DFL);
    raise(signal);
    // Reached where raise returns, as it does while the signal is blocked; SIGINT then gives
    // status 130.
    _exit(128 + signal);
}

CleaningUp::CleaningUp()
{
    ++cleaning_up;
}

CleaningUp::~CleaningUp()
{
    --cleaning_up;
}

void leave_signals_to_the_main_thread()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : interrupting_signals) {
        sigaddset(&set, signal);
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace harness
