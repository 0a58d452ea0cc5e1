#pragma once
// The desktop's colour-scheme preference: read once, and followed while the program runs.

#include <functional>
#include <memory>
#include <optional>

namespace platform::gtk {

// Whether the user prefers a dark scheme: the desktop portal's answer where a portal runs, the
// GNOME interface setting where none does; none when the desktop publishes neither.
std::optional<bool> desktop_prefers_dark();

// Calls `changed` on the main context with the preference whenever the user changes it, for as
// long as it lives.
class SchemeWatch {
  public:
    virtual ~SchemeWatch() = default;
};

// The preference as it is now and the watch that follows it, from one reading of the desktop:
// the portal's answer and its signal when a portal answers, else the GNOME setting and its
// changes. Neither when there is nothing to follow.
struct FollowedScheme {
    std::unique_ptr<SchemeWatch> watch;
    std::optional<bool> dark;
};
FollowedScheme follow_desktop_scheme(std::function<void(bool dark)> changed);

} // namespace platform::gtk
