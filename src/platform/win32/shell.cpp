// What the program tells the Windows shell about itself: its application id, under which the
// taskbar groups its windows and keeps its jump list, and the documents the user opened or saved,
// which the shell lists among the recent ones.

#include "win32.h"

#include <shlobj.h>

namespace platform::win32 {

void add_to_recent_documents(HMODULE shell, const fs::path& path) {
    if (!shell) return;
    using AddToRecentDocs = void(WINAPI*)(UINT, LPCVOID);
    auto add = reinterpret_cast<AddToRecentDocs>(
        reinterpret_cast<void*>(::GetProcAddress(shell, "SHAddToRecentDocs")));
    // Every shell32 has it; a module without it is not the shell, and there is nothing to tell.
    if (!add) return;
    // The path in full, as the shell keeps it: Explorer's Recent folder gets a shortcut to it,
    // and the jump list of the application the document's type is registered to gets the item.
    // The call reports nothing.
    add(SHARD_PATHW, path.c_str());
}

bool use_application_id(HMODULE shell) {
    if (!shell) return false;
    using SetId = HRESULT(WINAPI*)(PCWSTR);
    auto set = reinterpret_cast<SetId>(reinterpret_cast<void*>(
        ::GetProcAddress(shell, "SetCurrentProcessExplicitAppUserModelID")));
    // Before any window is shown: the taskbar reads the id when it first sees a window.
    return set && SUCCEEDED(set(application_id));
}

} // namespace platform::win32
