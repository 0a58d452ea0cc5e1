// Clicks the first mouse button at a point of an X window, once or several times in a row, as a
// person's quick clicks. Every request goes out in one batch and the server itself spaces the
// presses (the XTest delay), so the time between them is what the server stamps on the events,
// however late this program is scheduled on a busy machine: a double-click always arrives as one.
//
//   quenvale-click WINDOW-ID X Y [COUNT]

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool number(const char* text, long& out) {
    char* end = nullptr;
    out = std::strtol(text, &end, 0);
    return end && end != text && !*end;
}

} // namespace

int main(int argc, char** argv) {
    long window = 0, x = 0, y = 0, count = 1;
    if ((argc != 4 && argc != 5) || !number(argv[1], window) || window <= 0 ||
        !number(argv[2], x) || !number(argv[3], y) || (argc == 5 && !number(argv[4], count)) ||
        count < 1 || count > 3) {
        std::fprintf(stderr, "usage: quenvale-click WINDOW-ID X Y [COUNT 1-3]\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "quenvale-click: cannot open the display\n");
        return 1;
    }
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
        std::fprintf(stderr, "quenvale-click: the display has no XTest extension\n");
        XCloseDisplay(display);
        return 1;
    }
    int root_x = 0, root_y = 0;
    Window child = 0;
    const Window root = DefaultRootWindow(display);
    if (!XTranslateCoordinates(display, static_cast<Window>(window), root, static_cast<int>(x),
                               static_cast<int>(y), &root_x, &root_y, &child)) {
        std::fprintf(stderr, "quenvale-click: the window is on another screen\n");
        XCloseDisplay(display);
        return 1;
    }
    // Well inside the double-click time of any desktop (GTK's is 400 ms), and long enough apart
    // for every toolkit to see separate presses.
    constexpr unsigned long held = 15, between = 60;
    XTestFakeMotionEvent(display, DefaultScreen(display), root_x, root_y, 0);
    for (long i = 0; i < count; ++i) {
        XTestFakeButtonEvent(display, 1, True, i == 0 ? 0 : between);
        XTestFakeButtonEvent(display, 1, False, held);
    }
    // The reply comes once the server has handled everything before it, delays included.
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
}
