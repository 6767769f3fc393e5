#include "platform/toolkit/SessionBuses.h"

#include <chrono>
#include <cstdlib>
#include <dbus/dbus.h>
#include <future>
#include <memory>
#include <string>
#include <thread>

namespace platform {
namespace {

// What a running bus answers within, also on a loaded machine: a greeting
// takes about a millisecond. The window waits at most twice this (and a
// little for the asking thread), once per bus.
constexpr std::chrono::milliseconds AnswerWithin{400};
constexpr std::chrono::milliseconds Slack{50};
// An address that fails at once and starts nothing.
constexpr const char* NoBus = "unix:path=/dev/null/no-bus";

struct Connection {
    DBusConnection* bus = nullptr;
    ~Connection() {
        if (bus) {
            dbus_connection_close(bus);
            dbus_connection_unref(bus);
        }
    }
};

struct Reply {
    DBusMessage* message = nullptr;
    ~Reply() {
        if (message)
            dbus_message_unref(message);
    }
};

// One call with at most one text argument, answered within the bound.
bool call(DBusConnection* bus, const char* destination, const char* path, const char* interface,
          const char* method, const char* argument, Reply& reply) {
    DBusMessage* message = dbus_message_new_method_call(destination, path, interface, method);
    if (!message)
        return false;
    if (argument)
        dbus_message_append_args(message, DBUS_TYPE_STRING, &argument, DBUS_TYPE_INVALID);
    DBusError error;
    dbus_error_init(&error);
    reply.message = dbus_connection_send_with_reply_and_block(
        bus, message, static_cast<int>(AnswerWithin.count()), &error);
    dbus_message_unref(message);
    dbus_error_free(&error);
    return reply.message != nullptr;
}

bool callBus(DBusConnection* bus, const char* method, const char* argument, Reply& reply) {
    return call(bus, DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, method, argument,
                reply);
}

// Connected and greeted by the bus at `address`, or null.
std::unique_ptr<Connection> greeted(const std::string& address) {
    DBusError error;
    dbus_error_init(&error);
    auto connection = std::make_unique<Connection>();
    connection->bus = dbus_connection_open_private(address.c_str(), &error);
    dbus_error_free(&error);
    if (!connection->bus)
        return nullptr;
    dbus_connection_set_exit_on_disconnect(connection->bus, false);
    Reply hello;
    if (!callBus(connection->bus, "Hello", nullptr, hello))
        return nullptr;
    return connection;
}

// The accessibility bus's address, as the session bus's launcher of it
// gives it; empty when none runs. Asks only an owner that is there: a call
// to one that is not would have the bus start it.
std::string accessibilityAddress(DBusConnection* session) {
    Reply owner;
    dbus_bool_t owned = false;
    if (!callBus(session, "NameHasOwner", "org.a11y.Bus", owner) ||
        !dbus_message_get_args(owner.message, nullptr, DBUS_TYPE_BOOLEAN, &owned,
                               DBUS_TYPE_INVALID) ||
        !owned)
        return {};
    Reply reply;
    const char* address = nullptr;
    if (!call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
              reply) ||
        !dbus_message_get_args(reply.message, nullptr, DBUS_TYPE_STRING, &address,
                               DBUS_TYPE_INVALID))
        return {};
    return address;
}

struct Answers {
    std::promise<bool> session;       // the session bus greeted us
    std::promise<bool> accessibility; // so did the accessibility bus, or there is none
};

// Runs on a thread of its own, which the window does not wait for past the
// bound: a bus that never answers keeps only this thread, until the bus
// library gives up.
void ask(std::string sessionAddress, std::string accessibility, std::shared_ptr<Answers> answers) {
    const auto session = sessionAddress.empty() ? nullptr : greeted(sessionAddress);
    answers->session.set_value(session != nullptr);
    if (accessibility.empty() && session)
        accessibility = accessibilityAddress(session->bus);
    answers->accessibility.set_value(accessibility.empty() || greeted(accessibility) != nullptr);
}

bool answeredBy(std::future<bool>& answer, std::chrono::steady_clock::time_point deadline) {
    return answer.wait_until(deadline) == std::future_status::ready && answer.get();
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

void leaveOutSilentBuses() {
    const std::string session = environment("DBUS_SESSION_BUS_ADDRESS");
    const std::string accessibility = environment("AT_SPI_BUS_ADDRESS");
    if (session.empty() && accessibility.empty()) {
        setenv("DBUS_SESSION_BUS_ADDRESS", NoBus, 1);
        return;
    }
    auto answers = std::make_shared<Answers>();
    std::future<bool> sessionAnswered = answers->session.get_future();
    std::future<bool> accessibilityAnswered = answers->accessibility.get_future();
    const auto start = std::chrono::steady_clock::now();
    std::thread(ask, session, accessibility, answers).detach();
    if (!answeredBy(sessionAnswered, start + AnswerWithin + Slack)) {
        setenv("DBUS_SESSION_BUS_ADDRESS", NoBus, 1);
        // Without a session bus the toolkit finds no accessibility bus.
        if (accessibility.empty())
            return;
    }
    // NameHasOwner, GetAddress and the greeting share the second bound.
    if (!answeredBy(accessibilityAnswered, start + 2 * AnswerWithin + Slack))
        setenv("AT_SPI_BUS_ADDRESS", NoBus, 1);
}

} // namespace platform
