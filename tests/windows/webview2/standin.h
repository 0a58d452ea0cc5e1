#pragma once
// The stand-in WebView2 loader's controls, for the tests that drive it: what the binding asked of
// the engine (a log, one line an entry), and the page's side played on demand. Every call is made
// on the UI thread, as the engine's own would be. Texts it returns stay valid until the next call.

#include <cstddef>

extern "C" {

// Forgets the log and every setting; the next environment starts afresh.
__declspec(dllimport) void standin_reset();

// Changes what the engine answers:
//   "version"     the browser version text; empty for a machine without the Runtime
//   "start"       the HRESULT (hexadecimal) the environment's creation is refused with at once
//   "environment" the HRESULT the environment's creation completes with
//   "controller"  the HRESULT the controller's creation completes with
//   "bridge"      "0": the document has no bridge, so the host's conversations are never taken
//   "completion"  the HRESULT every script's completion reports
//   "scripts"     "late": the scripts' completions wait for standin_complete_scripts
__declspec(dllimport) void standin_set(const char* key, const char* value);

// The scripts handed to the engine whose completion it has neither called nor let go of yet.
__declspec(dllimport) std::size_t standin_scripts_outstanding();

// The engine catches up with the oldest `count` of the scripts whose completions wait ("scripts"
// "late"), calling and releasing each.
__declspec(dllimport) void standin_complete_scripts(std::size_t count);

// Everything the binding asked, one request a line, oldest first.
__declspec(dllimport) const char* standin_log();

// The page posts a message from the document at `source`; a null text posts a non-text value.
__declspec(dllimport) void standin_message(const wchar_t* source, const wchar_t* text);

// The same with objects beside the text, as `postMessageWithAdditionalObjects` sends them: a file
// object for each path (the page's File objects of a drop), an object of another kind for a null.
__declspec(dllimport) void standin_message_with_files(const wchar_t* source, const wchar_t* text,
                                                      const wchar_t* const* paths,
                                                      std::size_t count);

// The page requests an address of the app protocol. The answer as the binding gave it:
// "STATUS REASON\r\nHEADERS\r\n\r\nBODY", or empty when it gave none. `size` is its length.
// Either way the engine then lets go of the body's stream, logged as "content let go" when no
// other reference to it is left.
__declspec(dllimport) const char* standin_request(const wchar_t* uri, std::size_t* size);

// The same read as the engine reads a large body, in pieces and keeping none of it: "STATUS
// size=SIZE read=BYTES head=FIRST8 tail=LAST8", SIZE as the stream's Stat tells it.
__declspec(dllimport) const char* standin_request_pieces(const wchar_t* uri);

// A navigation of the main frame (or a sub-frame) to `uri` starts; true when it was cancelled.
__declspec(dllimport) bool standin_navigate(const wchar_t* uri, bool frame);

// The page asks for a new window at `uri`; true when the binding handled it (no window opens).
__declspec(dllimport) bool standin_new_window(const wchar_t* uri);

// The page asks for a permission (a COREWEBVIEW2_PERMISSION_KIND); the state it was given.
__declspec(dllimport) int standin_permission(int kind, const wchar_t* uri);

// A download from `uri` starts with the runtime's proposed path (a null `uri`: the operation
// cannot say its address). Its number; the decision is logged as "download N: …" once the
// binding has answered, possibly after its handler returned.
__declspec(dllimport) int standin_download(const wchar_t* uri, const wchar_t* proposed);

// Download N ends: a COREWEBVIEW2_DOWNLOAD_STATE.
__declspec(dllimport) void standin_download_state(int number, int state);

// A key the engine offers the host before the page (a COREWEBVIEW2_KEY_EVENT_KIND and a virtual
// key, with the modifiers as the keyboard's state has them); true when the binding took it.
__declspec(dllimport) bool standin_key(int kind, unsigned key);

// A new document starts loading in the main frame.
__declspec(dllimport) void standin_content_loading();

// One of the engine's processes failed (a COREWEBVIEW2_PROCESS_FAILED_KIND), logged as
// "process failed KIND". For the browser process the controller and the view are gone: the next
// controller made is a new one, and the page is played in its view.
__declspec(dllimport) void standin_process_failed(int kind);

// The page's context menu opens with the items named (comma-separated, the engine's names); the
// names the binding left in it, in order.
__declspec(dllimport) const char* standin_context_menu(const wchar_t* names);
}
