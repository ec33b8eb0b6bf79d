/*
 * Starts a private dbus-daemon and talks to a bus through sd-bus. The daemon's constructor returns
 * once the printed address has been read, and a client connects with such an address. Connection
 * failures end in fail, while property and name calls turn theirs into a not_yet result that
 * carries the bus's answer, so a caller can poll them.
 */
#include "dbus.h"

#include "failure.h"
#include "tool_paths.h"

#include <systemd/sd-bus.h>

#include <cstring>

namespace harness {

BusDaemon::BusDaemon(const std::string &kind, const Environment &home)
{
    ReadyLine address;
    // The kind "session" gives the socket session-bus, so two daemons sharing one home need
    // different kinds.
    const std::string socket = *home.at("XDG_RUNTIME_DIR") + "/" + kind + "-bus";
    // A session bus's rules, whichever bus it stands for: a system bus's
    // would turn away a client that is not the system's own.
    process_ = std::make_unique<Process>(
        tools::dbus_daemon,
        StartOptions{.args = {"--session", "--nofork", "--nosyslog", "--address=unix:path=" + socket,
                              "--print-address=" + std::to_string(address.child_end())},
                     .env = home,
                     .inherited_fds = {address.child_end()}});
    auto line = address.wait();
    if (!line) {
        fail("the desktop's " + kind + " bus did not start (" + line.seen() + "): " + process_->err());
    }
    address_ = *line;
}

// Takes either sign, since sd-bus returns negative errno values: -2 and 2 give the same text.
std::string bus_error(int code)
{
    return std::strerror(code < 0 ? -code : code);
}

namespace {

// Prefers the D-Bus error's name and message, and falls back to the errno text when the call
// failed without filling in the error.
std::string error_text(const sd_bus_error &error, int code)
{
    return sd_bus_error_is_set(&error) != 0 ? std::string(error.name) + ": " + (error.message ? error.message : "")
                                            : bus_error(code);
}

}  // namespace

BusClient::BusClient(const std::string &address)
{
    int code = sd_bus_new(&bus_);
    if (code >= 0) {
        code = sd_bus_set_address(bus_, address.c_str());
    }
    if (code >= 0) {
        // Must precede the start: it makes sd-bus send the Hello call that a bus daemon expects
        // first.
        code = sd_bus_set_bus_client(bus_, 1);
    }
    // A call waits for its answer as long as any wait of the harness does,
    // not sd-bus's own 25 s: a shell under an emulator answers slowly.
    if (code >= 0) {
        code = sd_bus_set_method_call_timeout(
            bus_, std::chrono::duration_cast<std::chrono::microseconds>(stretched(default_timeout)).count());
    }
    if (code >= 0) {
        code = sd_bus_start(bus_);
    }
    if (code < 0) {
        // The destructor does not run when a constructor throws, so the reference is dropped here;
        // null is accepted if sd_bus_new failed.
        sd_bus_unref(bus_);
        fail("cannot connect to the bus at " + address + ": " + bus_error(code));
    }
}

BusClient::~BusClient()
{
    sd_bus_flush_close_unref(bus_);
}

Result<bool> BusClient::property(const BusObject &object, const std::string &interface, const std::string &name) const
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // sd-bus writes a 'b' as an int, so a bool here would be overrun.
    int value = 0;
    const int code = sd_bus_get_property_trivial(bus_, object.service.c_str(), object.path.c_str(), interface.c_str(),
                                                 name.c_str(), &error, 'b', &value);
    if (code < 0) {
        // The text is built before the free, which releases the name and message.
        auto answer = not_yet(name + ": " + error_text(error, code));
        sd_bus_error_free(&error);
        return answer;
    }
    return value != 0;
}

Check BusClient::set_property(const BusObject &object, const std::string &interface, const std::string &name,
                              bool value) const
{
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int code = sd_bus_set_property(bus_, object.service.c_str(), object.path.c_str(), interface.c_str(),
                                         name.c_str(), &error, "b", static_cast<int>(value));
    if (code < 0) {
        auto answer = not_yet("setting " + name + ": " + error_text(error, code));
        sd_bus_error_free(&error);
        return answer;
    }
    return holds();
}

Check BusClient::own(const std::string &name) const
{
    // Flags of 0 neither queue nor replace: a name owned by another connection gives -EEXIST.
    const int code = sd_bus_request_name(bus_, name.c_str(), 0);
    return code < 0 ? not_yet("cannot own " + name + ": " + bus_error(code)) : holds();
}

}  // namespace harness
