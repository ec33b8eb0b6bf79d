// The benchmark runs apart from the rest of the machine: in a network of its
// own, whose only interface is loopback, and with a /tmp of its own, so that
// its X servers' sockets, its cookie files and its logs are seen by nothing
// else and go with it, however it ends. The folders it must still reach
// there (the checkout, its build, the results' folder), where they lie in
// /tmp, are bound into the new one at the same paths. Orphans of the programs it starts
// come back to it, so that it can tell that none is left.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace bench {

// Enters the namespaces, keeping the folders `kept` (existing ones) where
// they lie in /tmp; throws for a folder that is /tmp itself. Called first
// thing, before any thread starts: a user namespace, where one is needed,
// can only be made then.
void enter_private_namespaces(const std::vector<std::filesystem::path> &kept);

// The names of the network interfaces that this process sees.
std::vector<std::string> network_interfaces();

// The addresses that TCP sockets listen on here, as "address:port".
std::vector<std::string> tcp_listeners();

// The processes that this one started, or that were left to it, still
// running; the ones that ended meanwhile are reaped. Only once every
// harness::Process has gone, since it reaps any child of this process.
std::vector<pid_t> processes_left();

}  // namespace bench
