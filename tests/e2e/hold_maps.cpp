// SPDX-License-Identifier: MIT
// A window manager that does nothing but hold windows back: it takes the X server's requests
// to map and configure top-level windows (SubstructureRedirect on the root), configures each as
// asked, maps the first N windows' maps at once and holds every later map until a line
// arrives on its standard input, when it maps all it holds. It prints "managing" once it is
// the manager and "held WINDOW" for each map it holds, so that a test can see a window between
// a map it asked for and the map itself (tests/e2e/test_watchdog.py).
//
// Usage: hold_maps N   (DISPLAY names the server)
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: hold_maps N\n");
    return 2;
  }
  int mapsLeft = std::atoi(argv[1]);
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "hold_maps: no display\n");
    return 1;
  }
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  if (xcb_generic_error_t* e =
          xcb_request_check(c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask))) {
    std::fprintf(stderr, "hold_maps: another window manager runs\n");
    std::free(e);
    return 1;
  }
  std::printf("managing\n");
  std::fflush(stdout);

  std::vector<xcb_window_t> held;
  pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      switch (event->response_type & 0x7f) {
        case XCB_MAP_REQUEST: {
          auto* request = reinterpret_cast<xcb_map_request_event_t*>(event);
          if (mapsLeft > 0) {
            --mapsLeft;
            xcb_map_window(c, request->window);
          } else {
            held.push_back(request->window);
            std::printf("held %u\n", request->window);
            std::fflush(stdout);
          }
          break;
        }
        case XCB_CONFIGURE_REQUEST: {
          auto* request = reinterpret_cast<xcb_configure_request_event_t*>(event);
          std::vector<uint32_t> values;
          const uint16_t m = request->value_mask;
          if (m & XCB_CONFIG_WINDOW_X) values.push_back(static_cast<uint32_t>(request->x));
          if (m & XCB_CONFIG_WINDOW_Y) values.push_back(static_cast<uint32_t>(request->y));
          if (m & XCB_CONFIG_WINDOW_WIDTH) values.push_back(request->width);
          if (m & XCB_CONFIG_WINDOW_HEIGHT) values.push_back(request->height);
          if (m & XCB_CONFIG_WINDOW_BORDER_WIDTH) values.push_back(request->border_width);
          if (m & XCB_CONFIG_WINDOW_SIBLING) values.push_back(request->sibling);
          if (m & XCB_CONFIG_WINDOW_STACK_MODE) values.push_back(request->stack_mode);
          xcb_configure_window(c, request->window, m, values.data());
          break;
        }
        default:
          break;
      }
      std::free(event);
    }
    xcb_flush(c);
    if (xcb_connection_has_error(c)) return 0;
    if (poll(fds, 2, -1) < 0) return 1;
    if (fds[1].revents) {
      char line[64];
      if (read(STDIN_FILENO, line, sizeof line) <= 0) return 0;
      for (xcb_window_t w : held) xcb_map_window(c, w);
      held.clear();
      xcb_flush(c);
    }
  }
}
