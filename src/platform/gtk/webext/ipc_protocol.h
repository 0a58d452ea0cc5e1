#pragma once
// What the web-process extension and the UI process agree on.

namespace platform::gtk::ipc {

// The file of the extension inside its folder (CMake builds it under this name).
inline constexpr const char* extension_file = "libquenvale-ipc.so";

// The user message that carries one page message: parameters "(ss)", the address of the frame
// that posted and the text.
inline constexpr const char* message_name = "quenvale.ipc";

} // namespace platform::gtk::ipc
