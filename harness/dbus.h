// D-Bus for the desktops that speak it: a private bus daemon for a desktop's
// session (and, for GNOME Shell, one that stands in for the system bus), and
// a client connection to one, through sd-bus.
#pragma once

#include "process.h"

#include <memory>
#include <string>

struct sd_bus;

namespace harness {

// A dbus-daemon of the desktop's own, listening in its private runtime
// folder; ready once it says its address.
class BusDaemon {
public:
    // `kind`: "session" or "system", for the socket's name and messages.
    BusDaemon(const std::string &kind, const Environment &home);
    const std::string &address() const { return address_; }
    Process &process() const { return *process_; }

private:
    std::unique_ptr<Process> process_;
    std::string address_;
};

// An object on a bus: the service that owns it and its path.
struct BusObject {
    std::string service{};
    std::string path{};
};

// A client's connection to a bus, by the bus's address.
class BusClient {
public:
    explicit BusClient(const std::string &address);
    ~BusClient();
    BusClient(const BusClient &) = delete;
    BusClient &operator=(const BusClient &) = delete;

    sd_bus *bus() const { return bus_; }
    // A boolean property of an object, or what the bus answered instead.
    Result<bool> property(const BusObject &object, const std::string &interface, const std::string &name) const;
    Check set_property(const BusObject &object, const std::string &interface, const std::string &name,
                       bool value) const;
    // Takes a well-known name on the bus, as a service would.
    Check own(const std::string &name) const;

private:
    sd_bus *bus_ = nullptr;
};

// What sd-bus says of an error code.
std::string bus_error(int code);

}  // namespace harness
