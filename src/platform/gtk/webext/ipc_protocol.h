#pragma once
// What the web-process extension and the UI process agree on.

#include <string_view>

namespace platform::gtk::ipc {

// The file of the extension inside its folder (CMake builds it under this name).
inline constexpr const char* extension_file = "libquenvale-ipc.so";

// The user message that carries one page message. Its name is this, a newline and the address of
// the frame that posted; its parameters are the text as a bytestring ("ay") exactly as the engine
// wrote it out, which is UTF-8 except where the page's text holds a lone surrogate. The address
// rides in the name so that the text's bytes go out as they are, never copied into a tuple.
inline constexpr std::string_view message_name = "quenvale.ipc";

} // namespace platform::gtk::ipc
