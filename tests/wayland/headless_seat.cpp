// SPDX-License-Identifier: MIT
// A weston module for the tests: weston's headless back end has no input devices and so
// no seat, and without a seat Wayland has no keyboard focus and no clipboard. This gives
// the compositor one seat with a keyboard and a pointer, as a desktop has, so the window
// is activated when it maps and the clipboard can be set and read.

#include <libweston/libweston.h>

// Exported by libweston for its input back ends, though not declared in its public
// headers.
extern "C" {
void weston_seat_init(weston_seat* seat, weston_compositor* compositor, const char* name);
int weston_seat_init_pointer(weston_seat* seat);
int weston_seat_init_keyboard(weston_seat* seat, xkb_keymap* keymap);
}

// The seat lives as long as the compositor, which the tests end by a signal.
extern "C" WL_EXPORT int wet_module_init(weston_compositor* compositor, int*, char*[])
{
    auto* seat = new weston_seat{};
    weston_seat_init(seat, compositor, "default");
    if (weston_seat_init_pointer(seat) < 0 || weston_seat_init_keyboard(seat, nullptr) < 0)
        return -1;
    return 0;
}
