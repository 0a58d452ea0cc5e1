// Windows: the wording and keys of the host's own menus as Windows programs have them.

#include "conventions.h"

namespace conventions {

const Desktop& desktop() {
    static const Desktop windows{
        .quit_label = "E&xit",
        .quit_accel = "",
        .redo_accel = "Ctrl+Y",
        .chords = {},
    };
    return windows;
}

} // namespace conventions
