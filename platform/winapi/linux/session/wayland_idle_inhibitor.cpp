// SPDX-License-Identifier: MIT
// The Wayland compositor's idle timer held off with Wayland's idle-inhibit protocol
// (zwp_idle_inhibit_manager_v1). In a Wayland session the window is an X window in XWayland,
// whose X server has no screen saver to suspend, and compositors such as sway, cage, labwc
// and wayfire blank the screen by their own idle timer, which only this protocol holds.
//
// An inhibitor belongs to a surface. sway and cage count one on a surface that is never shown
// (no role, nothing committed), so the layer's surface stays exactly that: nothing on the
// screen, nothing in a taskbar, and a kiosk compositor (cage) keeps showing the picture.
// KWin counts only a shown surface; its session bus service holds the screen there instead
// (bus_screen_saver.cpp).
//
// The compositor keeps the inhibitor for as long as the connection lives, so the layer keeps
// a connection of its own, and the process's end lets it go. The compositor keeps talking on
// that connection (outputs and seats come and go as globals) and drops a client that never
// reads once its buffer fills, inhibitor and all: a thread of the layer's own reads it,
// blocked in poll() while nothing arrives.
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "journal.h"
#include "screen_saver.h"

namespace {

struct Globals {
  wl_compositor* compositor = nullptr;
  zwp_idle_inhibit_manager_v1* manager = nullptr;
};

struct Held {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  Globals globals;
  wl_surface* surface = nullptr;
  zwp_idle_inhibitor_v1* inhibitor = nullptr;
  int stop = -1;  // an eventfd: written when the reading thread is to end
  std::thread reader;
};

Held* held = nullptr;

// Asked once, on the GUI thread as the window takes display mode: a compositor that does not
// answer holds the first picture back this long at most.
constexpr auto kAnswerWithin = std::chrono::seconds(2);

void Global(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
  auto* globals = static_cast<Globals*>(data);
  if (!globals->compositor && std::strcmp(interface, wl_compositor_interface.name) == 0)
    globals->compositor = static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 1));
  else if (!globals->manager && std::strcmp(interface, zwp_idle_inhibit_manager_v1_interface.name) == 0)
    globals->manager = static_cast<zwp_idle_inhibit_manager_v1*>(
        wl_registry_bind(registry, name, &zwp_idle_inhibit_manager_v1_interface, 1));
}

void GlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {Global, GlobalRemove};

void Done(void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }

const wl_callback_listener kDoneListener = {Done};

// Sends what is queued and handles the compositor's events until it has answered all of it,
// within kAnswerWithin. False when it did not, or the connection failed.
bool RoundTrip(wl_display* display) {
  bool done = false;
  wl_callback* callback = wl_display_sync(display);
  if (!callback) return false;
  wl_callback_add_listener(callback, &kDoneListener, &done);
  const auto deadline = std::chrono::steady_clock::now() + kAnswerWithin;
  bool failed = false;
  while (!done && !failed) {
    if (wl_display_prepare_read(display) != 0) {
      failed = wl_display_dispatch_pending(display) < 0;
      continue;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{wl_display_get_fd(display), POLLIN, 0};
    int ready = -1;
    if (left.count() > 0 && (wl_display_flush(display) >= 0 || errno == EAGAIN))
      ready = poll(&fd, 1, static_cast<int>(left.count()));
    if (ready <= 0) {
      wl_display_cancel_read(display);
      failed = !(ready < 0 && errno == EINTR);
      continue;
    }
    failed = wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0;
  }
  wl_callback_destroy(callback);
  return done;
}

// The reading thread: the connection is this thread's alone until `stop` is written.
void Serve(wl_display* display, int stop) {
  for (;;) {
    while (wl_display_prepare_read(display) != 0)
      if (wl_display_dispatch_pending(display) < 0) break;
    if (wl_display_get_error(display)) break;
    wl_display_flush(display);
    pollfd fds[2] = {{wl_display_get_fd(display), POLLIN, 0}, {stop, POLLIN, 0}};
    const int ready = poll(fds, 2, -1);
    if (ready < 0 || fds[1].revents) {
      wl_display_cancel_read(display);
      if (ready < 0 && errno == EINTR) continue;
      if (fds[1].revents) return;
      break;
    }
    if (wl_display_read_events(display) < 0 || wl_display_dispatch_pending(display) < 0) break;
  }
  const int error = wl_display_get_error(display);
  JournalLine(std::string("keeping the screen on: the Wayland compositor ended the connection that held its idle "
                          "inhibitor (") + std::strerror(error ? error : EPIPE) +
              "); it may now blank the screen by its idle timer");
}

void Release(Held* h) {
  if (h->reader.joinable()) {
    const std::uint64_t one = 1;
    // An eventfd takes a write until its counter is full, which one write never fills.
    [[maybe_unused]] const ssize_t written = write(h->stop, &one, sizeof one);
    h->reader.join();
  }
  if (h->stop >= 0) close(h->stop);
  if (h->inhibitor) zwp_idle_inhibitor_v1_destroy(h->inhibitor);
  if (h->surface) wl_surface_destroy(h->surface);
  if (h->globals.manager) zwp_idle_inhibit_manager_v1_destroy(h->globals.manager);
  if (h->globals.compositor) wl_compositor_destroy(h->globals.compositor);
  if (h->registry) wl_registry_destroy(h->registry);
  // The compositor ends the inhibition with the connection.
  if (h->display) wl_display_disconnect(h->display);
  delete h;
}

ScreenSaverHold Refused(Held* h, std::string why) {
  Release(h);
  return {false, std::move(why)};
}

}  // namespace

ScreenSaverHold InhibitWaylandIdle(bool inhibit) {
  if (!inhibit) {
    if (held) Release(held);
    held = nullptr;
    return {};
  }
  if (held) return {true, {}};
  // Without WAYLAND_DISPLAY the session is not a Wayland one (libwayland would try
  // "wayland-0", which may be somebody else's).
  const char* name = std::getenv("WAYLAND_DISPLAY");
  if (!name || !*name) return {};
  const std::string where = std::string("the Wayland display \"") + name + "\"";

  auto* h = new Held;
  h->display = wl_display_connect(name);
  if (!h->display) return Refused(h, "cannot reach " + where + ": " + std::strerror(errno));
  h->registry = wl_display_get_registry(h->display);
  if (h->registry) wl_registry_add_listener(h->registry, &kRegistryListener, &h->globals);
  if (!h->registry || !RoundTrip(h->display)) return Refused(h, where + " did not answer");
  if (!h->globals.manager || !h->globals.compositor)
    return Refused(h, where + " offers no idle inhibitor (zwp_idle_inhibit_manager_v1)");
  h->surface = wl_compositor_create_surface(h->globals.compositor);
  if (h->surface) h->inhibitor = zwp_idle_inhibit_manager_v1_create_inhibitor(h->globals.manager, h->surface);
  // The answer to the round trip comes after the compositor has taken the inhibitor, or
  // after the error that ends the connection.
  if (!h->inhibitor || !RoundTrip(h->display) || wl_display_get_error(h->display))
    return Refused(h, where + " did not take the idle inhibitor");
  h->stop = eventfd(0, EFD_CLOEXEC);
  if (h->stop < 0) return Refused(h, std::string("cannot watch ") + where + ": " + std::strerror(errno));
  try {
    h->reader = std::thread(Serve, h->display, h->stop);
  } catch (const std::system_error& e) {
    return Refused(h, std::string("cannot watch ") + where + ": " + e.what());
  }
  held = h;
  return {true, {}};
}
