// SPDX-License-Identifier: MIT
// The session's screen-saver service (org.freedesktop.ScreenSaver on the session bus: KDE's
// screen locker, GNOME's settings daemon, Xfce's screensaver) asked to inhibit blanking. A
// service keeps an inhibition until it is let go or until the connection that asked leaves
// the bus, so the layer keeps a connection of its own for as long as the inhibition is to
// hold; the process's end lets it go even after a crash. The connection is never read after
// the answer: it asks for no signals, so nothing but a stray call ever arrives on it.
#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

#include "screen_saver.h"

namespace {

sd_bus* held = nullptr;
std::uint32_t cookie = 0;

constexpr const char* kService = "org.freedesktop.ScreenSaver";
constexpr const char* kPath = "/org/freedesktop/ScreenSaver";
// The call runs once, on the GUI thread as the window takes display mode: a service that
// hangs holds the first picture back this long at most.
constexpr std::uint64_t kAnswerWithinUsec = 2'000'000;

}  // namespace

ScreenSaverHold InhibitSessionScreenSaver(bool inhibit) {
  if (!inhibit) {
    if (held) {
      sd_bus_call_method(held, kService, kPath, kService, "UnInhibit", nullptr, nullptr, "u", cookie);
      sd_bus_flush_close_unref(held);
    }
    held = nullptr;
    return {};
  }
  if (held) return {true, {}};

  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return {};  // no session bus: nothing there to ask
  sd_bus_set_method_call_timeout(bus, kAnswerWithinUsec);
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  // SD_BUS_ERROR_NULL is a C compound literal, which -Wpedantic refuses in C++.
  sd_bus_error error{};
  int r = sd_bus_message_new_method_call(bus, &call, kService, kPath, kService, "Inhibit");
  if (r >= 0) r = sd_bus_message_append(call, "ss", "glimmerpane", "showing a picture on a wall screen");
  // A session without the service has nothing to inhibit; starting one for this would put a
  // screen saver into a session that chose to run none.
  if (r >= 0) r = sd_bus_message_set_auto_start(call, 0);
  if (r >= 0) r = sd_bus_call(bus, call, 0, &error, &reply);
  if (r >= 0) r = sd_bus_message_read(reply, "u", &cookie);
  std::string why;
  // A session without the service: the bus answers ServiceUnknown, or NameHasNoOwner where
  // (dbus-daemon) the call may not start one.
  if (r < 0 && (sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
                sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER))) {
    why = "";
  } else if (r < 0) {
    why = std::string("the session's screen saver did not take the inhibition: ") +
          (sd_bus_error_is_set(&error) ? error.message ? error.message : error.name : "no answer");
  }
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  if (r < 0) {
    sd_bus_flush_close_unref(bus);
    return {false, why};
  }
  held = bus;
  return {true, {}};
}
