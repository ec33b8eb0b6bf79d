// Every test program: SIGINT, SIGTERM and SIGHUP end the running case's
// wait, so that the case's desktop and programs end, with their files, as
// the case unwinds; then the program ends as the signal would have ended it.

#include <gtest/gtest.h>

#include "interruption.h"

namespace {

class EndWhenInterrupted : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo &) override { harness::end_if_interrupted("the test"); }
};

// Set up before main, as the sanitizer set-up is.
const bool installed = [] {
    harness::interrupt_on_signals();
    ::testing::UnitTest::GetInstance()->listeners().Append(new EndWhenInterrupted);
    return true;
}();

}  // namespace
