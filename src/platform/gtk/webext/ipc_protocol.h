#pragma once
// What the web-process extension and the UI process agree on.

#include <fcntl.h>

#include <cstddef>
#include <string_view>

namespace platform::gtk::ipc {

// The file of the extension inside its folder (CMake builds it under this name).
inline constexpr const char* extension_file = "libquenvale-ipc.so";

// The user message that carries one page message. Its name is this, a newline and the address of
// the frame that posted; its parameters are the text as a bytestring ("ay") exactly as the engine
// wrote it out, which is UTF-8 except where the page's text holds a lone surrogate. The address
// rides in the name so that the text's bytes go out as they are, never copied into a tuple.
//
// A text of `text_file_from` bytes or more goes instead in a memory file of its own: the
// parameters are then the text's size ("t") and the message carries the file's descriptor, the
// file sealed with at least `text_file_seals`, so that nothing can change or cut the bytes while
// the UI process reads its mapping of them.
inline constexpr std::string_view message_name = "quenvale.ipc";
inline constexpr std::size_t text_file_from = std::size_t{1} << 20;
inline constexpr int text_file_seals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

// The user message from the UI process that carries answers to the page's calls, held during one
// pass of the loop, for the extension to hand to the page's reply function in the page's main
// frame, in order. Its parameters are a bytestring of the answers, each: the length of its id
// (4 bytes), the length of its value (4 bytes, both in this machine's byte order), whether the
// call succeeded (1 byte, 0 or 1), then the id and the value, both as JSON. Under the second name
// (which may carry no answers) the UI process asks for a reply, sent once the page has had these
// and every earlier message's answers; under the first it sends without asking for one.
inline constexpr const char* answers_name = "quenvale.answers";
inline constexpr const char* confirmed_answers_name = "quenvale.answers.confirmed";
inline constexpr std::size_t answer_head = 9;

} // namespace platform::gtk::ipc
