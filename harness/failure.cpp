/*
 * Throws Failure; fail_system reads errno, so call it before anything changes that.
 */
#include "failure.h"

#include <cerrno>
#include <cstring>

namespace harness {

void fail(const std::string &what)
{
    throw Failure(what);
}

void fail_system(const std::string &call)
{
    fail(call + ": " + std::strerror(errno));
}

}  // namespace harness
