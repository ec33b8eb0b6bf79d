// Interruptions: once a program asks for it, SIGINT, SIGTERM and SIGHUP end
// the wait that runs with an exception, so that what the harness started is
// ended and removed as the stack unwinds; the program then ends as the
// signal would have ended it.
#pragma once

#include <stdexcept>

namespace harness {

// What a wait throws once a signal has come.
class Interrupted : public std::runtime_error {
public:
    explicit Interrupted(int signal);
    int signal() const { return signal_; }

private:
    int signal_;
};

// From now on SIGINT, SIGTERM and SIGHUP interrupt this process's waits.
void interrupt_on_signals();
// The signal that has come; 0 while none has.
int interruption();
// Throws Interrupted, once, where a signal has come and no clean-up runs.
void throw_if_interrupted();
// Where a signal has come: ends the process as that signal does (after the
// clean-up), with a line that says so on standard error.
void end_if_interrupted(const char *who);

// While one lives, no wait throws Interrupted: a clean-up runs whole.
class CleaningUp {
public:
    CleaningUp();
    ~CleaningUp();
    CleaningUp(const CleaningUp &) = delete;
    CleaningUp &operator=(const CleaningUp &) = delete;
};

// Keeps the signals from the calling thread, so that the main thread, whose
// waits they end, receives them: for the harness's own threads.
void leave_signals_to_the_main_thread();

}  // namespace harness
