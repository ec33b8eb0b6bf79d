/*
 * Failures leave as std::runtime_error, fail_system's by way of fail.
 */
#include "failure.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace harness {

void fail(const std::string &what)
{
    throw std::runtime_error(what);
}

void fail_system(const std::string &call)
{
    // Nothing may overwrite errno before this reads it.
    fail(call + ": " + std::strerror(errno));
}

}  // namespace harness
