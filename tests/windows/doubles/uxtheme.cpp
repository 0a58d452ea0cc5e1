// A stand-in for uxtheme.dll's two menu-mode exports (ordinals 135 and 136, see the .def files),
// recording each call so that a test can read back what was called, in order, with what.

#include <string>

namespace {
std::string calls;
}

extern "C" {

int preferred_mode(int mode) {
    calls += "135(" + std::to_string(mode) + ") ";
    return 0;
}

void flush_menus() {
    calls += "136() ";
}

const char* menu_mode_calls() {
    return calls.c_str();
}
}
