// A stand-in for WebView2Loader.dll and the engine behind it, in-process: the loader's two exports,
// and the environment, controller, web view, settings, event arguments, resource requests and
// responses and deferrals that the binding uses. It records what it is asked and lets a test play
// the page (standin.h). It is written against the SDK's own header, through its C interface: each
// method used is assigned into the interface's real method table by name and type, so a binding
// that calls a method wrongly, or one the stand-in lacks, is caught here. Every other slot answers
// E_NOTIMPL and is logged as "unexpected call".

#define CINTERFACE
#define COBJMACROS
#include <windows.h>

#include <WebView2.h>
#include <shlwapi.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------------
// Texts and the log.

std::string narrow(const wchar_t* text) {
    // A null pointer is logged as the text "(null)", so a log line can tell an argument that was
    // not given from an empty one.
    if (!text) return "(null)";
    // With a length of -1 the count includes the terminating null, so the string is made one
    // shorter. For a lone é the call gives 3 (two bytes of UTF-8 and the null) and the result has
    // 2 characters. An empty text gives 1 and skips the second call.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

// Texts handed to the binding are allocated with CoTaskMemAlloc because WebView2's getters pass
// ownership to the caller, who frees them with CoTaskMemFree. The copy includes the terminating
// null, and the result is null when the allocation fails.
LPWSTR task_copy(const std::wstring& text) {
    auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out) std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
    return out;
}

std::vector<std::string> log_lines;
// These two hold the characters behind the pointers that standin_log and the request functions
// return. The next call rewrites them, which ends the life of the earlier pointer's text.
std::string log_text, answer_text;
// Keyed by the names that standin_set takes. A key that is present with an empty value differs
// from a missing one, both in setting_text and in the version export.
std::map<std::string, std::string> settings;

// For a program a test starts as its own process, where the test cannot read the log in place:
// with the environment variable STANDIN_LOG naming a file, every entry is also appended there.
void note(std::string line) {
    wchar_t file[MAX_PATH] = {};
    // The call gives 0 when the variable is not set, and the size it would need when the buffer is
    // too small. Both cases skip the file and leave the entry only in memory.
    const DWORD n = ::GetEnvironmentVariableW(L"STANDIN_LOG", file, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        // Append access alone makes each write land at the end of the file. Sharing for reading
        // and writing lets a test read the file while the program runs, and opening it anew for
        // each entry leaves earlier entries in place if the program is terminated.
        HANDLE out = ::CreateFileW(file, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (out != INVALID_HANDLE_VALUE) {
            const std::string entry = line + "\n";
            DWORD written = 0;
            ::WriteFile(out, entry.data(), static_cast<DWORD>(entry.size()), &written, nullptr);
            ::CloseHandle(out);
        }
    }
    // The line is moved away here, so the file entry above has to be built first.
    log_lines.push_back(std::move(line));
}

// A setting the test asked for: through standin_set, or, for a program that a test starts, the
// environment variable STANDIN_ and the key in capitals. Empty when there is none.
std::string setting_text(const char* key) {
    // A value given through standin_set wins over the environment, even when it is empty: setting
    // a key to "" hides the variable of that key.
    if (auto it = settings.find(key); it != settings.end()) return it->second;
    std::string name = "STANDIN_";
    // Only the letters a to z are changed, so "controller" becomes STANDIN_CONTROLLER.
    for (const char* c = key; *c; ++c)
        name += static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 'a' + 'A' : *c);
    // A value from the environment can have at most 31 characters. For a longer one the call
    // returns the size needed, at least 32, and the setting counts as absent.
    char buffer[32] = {};
    const DWORD n = ::GetEnvironmentVariableA(name.c_str(), buffer, sizeof buffer);
    if (n == 0 || n >= sizeof buffer) return {};
    return buffer;
}

// An absent or unreadable setting gives 0, which the caller uses for "no delay".
unsigned long setting_number(const char* key) {
    return std::strtoul(setting_text(key).c_str(), nullptr, 10);
}

// A failure the test asked for, as a hexadecimal HRESULT setting.
HRESULT setting_result(const char* key) {
    // The text "80004005" becomes 0x80004005, whose top bit makes the HRESULT negative and so a
    // failure. An absent setting parses as 0, which is S_OK, so callers test the result with
    // FAILED and carry on when nothing was asked for.
    return static_cast<HRESULT>(std::strtoul(setting_text(key).c_str(), nullptr, 16));
}

// ---------------------------------------------------------------------------------------------
// The engine's answers arrive later, through the thread's messages, as the real engine's do.

std::deque<std::function<void()>> later_queue;
// A task is stored under the timer number that WM_TIMER brings back in its wParam, which is how
// the window procedure finds it again.
std::map<UINT_PTR, std::function<void()>> timed; // by timer number
// Made by the first call of later, on the thread that makes it. That thread has to dispatch
// messages for any queued answer to arrive.
HWND later_window = nullptr;

// Runs the queued work. Each WM_APP message stands for one entry of later_queue and runs the
// oldest, so answers come in the order they were queued; each WM_TIMER runs the one task stored
// under its number.
LRESULT CALLBACK later_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_TIMER) {
        // A delayed answer (below), once its time is up.
        ::KillTimer(window, w);
        // Windows timers repeat, so the timer is killed above and its task taken out of the map
        // before it runs. A number with no task left, such as a tick already waiting in the
        // message queue, does nothing.
        if (auto task = timed.extract(w)) task.mapped()();
        return 0;
    }
    if (message != WM_APP) return ::DefWindowProcW(window, message, w, l);
    if (later_queue.empty()) return 0;
    // The task leaves the queue before it runs, because it may queue further answers or dispatch
    // messages itself. Were it still at the front, a nested WM_APP would run it a second time.
    auto task = std::move(later_queue.front());
    later_queue.pop_front();
    task();
    return 0;
}

// Queues a task and posts one message for it, so nothing runs inside the call that asked for it.
// The binding therefore sees its own call return before the completion handler is invoked, which
// is the order it meets with the real engine.
void later(std::function<void()> task) {
    if (!later_window) {
        WNDCLASSEXW type{};
        type.cbSize = sizeof type;
        type.lpfnWndProc = later_procedure;
        type.hInstance = ::GetModuleHandleW(nullptr);
        type.lpszClassName = L"StandinEngine";
        ::RegisterClassExW(&type);
        // A message-only window receives posted messages but is not visible and is not listed
        // among the top-level windows, so it does not disturb a test that counts the program's
        // windows.
        later_window = ::CreateWindowExW(0, L"StandinEngine", L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                         nullptr, ::GetModuleHandleW(nullptr), nullptr);
    }
    // Entry and message are added in pairs; a task pushed without its message would wait until
    // some later task's message arrived, and shift every answer behind it.
    later_queue.push_back(std::move(task));
    ::PostMessageW(later_window, WM_APP, 0, 0);
}

// The same after `ms` milliseconds, while the thread goes on dispatching its messages: an engine
// that is slow to start, as the real one is on a cold machine.
void later_by(UINT ms, std::function<void()> task) {
    // Without a delay the task takes the ordinary queue and keeps its place among the other
    // answers.
    if (ms == 0) return later(std::move(task));
    // The timer is set from a queued task rather than here, so that later_window exists by then.
    // The delay therefore starts when the thread next dispatches its messages.
    later([ms, task = std::move(task)]() mutable {
        // Numbers are not reused: the first delayed task gets 1, the next 2, so two delays running
        // at once cannot take each other's entry in the map.
        static UINT_PTR next_timer = 1;
        timed.emplace(next_timer, std::move(task));
        ::SetTimer(later_window, next_timer++, ms, nullptr);
    });
}

// ---------------------------------------------------------------------------------------------
// Objects: a method table, a reference count and the interfaces answered. They live as long as
// the process: a test double that frees nothing can never call into freed memory.

struct Object {
    // This must stay the first member. A COM caller reads the method table's address from the
    // start of the object, and self_of relies on the same layout. For that reason no derived
    // struct may have virtual functions, since the compiler would put a table pointer of its own
    // there.
    const void* vtbl;
    // A plain integer is enough because every call comes on the UI thread.
    LONG references;
    // The interfaces that query_interface answers besides IUnknown. Each listed interface must
    // have a method table that is a leading part of the one the object carries.
    std::vector<const IID*> iids;
};

// Shared by every object here. The same pointer is returned for each interface the object lists,
// which works because each uses the one method table, and the caller gets a reference of its own
// to release.
HRESULT STDMETHODCALLTYPE query_interface(Object* self, REFIID riid, void** out) {
    if (!out) return E_POINTER;
    for (const IID* iid : self->iids)
        if (IsEqualIID(riid, *iid)) {
            ++self->references;
            *out = self;
            return S_OK;
        }
    // IUnknown is answered for every object, so those with an empty list, such as the plain object
    // in new_file, still behave as COM objects.
    if (IsEqualIID(riid, IID_IUnknown)) {
        ++self->references;
        *out = self;
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE add_ref(Object* self) {
    return ++self->references;
}
// Reaching zero frees nothing; the count only serves the binding's own return values. An object
// stays usable after its last release.
ULONG STDMETHODCALLTYPE release(Object* self) {
    return --self->references;
}
// It declares no parameters yet fills slots of every signature, which relies on a calling
// convention where the caller cleans up the arguments, as on x64. It leaves the caller's out
// parameters untouched, and the log does not say which method was called.
HRESULT STDMETHODCALLTYPE unexpected() {
    note("unexpected call");
    return E_NOTIMPL;
}

// A method table of the interface's real layout: IUnknown's three, every other slot unexpected;
// `fill` then puts in the methods the stand-in has.
template <class Vtbl> const Vtbl* table(void (*fill)(Vtbl&)) {
    // The table is allocated once per interface and kept, since each caller stores the result in a
    // static. `fill` is a plain function pointer, so the lambdas passed to it cannot capture
    // anything.
    auto* vtbl = new Vtbl;
    // In the C form of the header a method table is a struct made of function pointers alone, so
    // its size divided by a pointer's size is the number of methods. ICoreWebView2Deferral has
    // four: the three of IUnknown and Complete.
    void* slots[sizeof(Vtbl) / sizeof(void*)];
    for (auto& slot : slots)
        slot = reinterpret_cast<void*>(&unexpected);
    // The first three slots are IUnknown's in every COM interface, in this order.
    slots[0] = reinterpret_cast<void*>(&query_interface);
    slots[1] = reinterpret_cast<void*>(&add_ref);
    slots[2] = reinterpret_cast<void*>(&release);
    std::memcpy(static_cast<void*>(vtbl), slots, sizeof slots);
    // This comes after the copy, which would otherwise overwrite the real methods with
    // `unexpected`. Assigning by member name lets the compiler check each method's signature
    // against the header.
    fill(*vtbl);
    return vtbl;
}

template <class T> T* make(const void* vtbl, std::initializer_list<const IID*> iids) {
    T* made = new T();
    made->vtbl = vtbl;
    made->references = 1;
    made->iids = iids;
    return made;
}

template <class T> T* self_of(void* p) {
    return reinterpret_cast<T*>(p);
}

// Event handlers as registered, in order.
template <class Handler> struct Handlers {
    std::vector<Handler*> list;
    // Keeps a reference to the handler for as long as it is listed. Both pointers are required, so
    // a binding that passes no token is refused.
    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (!handler || !token) return E_POINTER;
        handler->lpVtbl->AddRef(handler);
        list.push_back(handler);
        // The token is the handler's place in the list counted from 1, so 0 is not a token that
        // was given out. None of the tables here fills in a remove_ method, so an attempt to
        // unregister is logged as an unexpected call.
        token->value = static_cast<INT64>(list.size());
        return S_OK;
    }
};

// ---------------------------------------------------------------------------------------------
// Deferral.

struct Deferral : Object {
    // What to do on completion. It may be empty, and standin_download assigns it only after the
    // handlers have run.
    std::function<void()> done;
    bool completed = false;
};
HRESULT STDMETHODCALLTYPE deferral_complete(ICoreWebView2Deferral* This) {
    auto* self = self_of<Deferral>(This);
    // A second Complete is refused, so `done` runs at most once and a download's decision is not
    // logged twice.
    if (self->completed) return E_UNEXPECTED;
    // Set before `done` runs, and set even when there is no `done` yet. standin_download looks at
    // this flag to catch a deferral that was completed while the handler was still running.
    self->completed = true;
    if (self->done) self->done();
    return S_OK;
}
Deferral* new_deferral(std::function<void()> done) {
    static const auto* vtbl = table<ICoreWebView2DeferralVtbl>(
        [](ICoreWebView2DeferralVtbl& v) { v.Complete = deferral_complete; });
    Deferral* deferral = make<Deferral>(vtbl, {&IID_ICoreWebView2Deferral});
    deferral->done = std::move(done);
    return deferral;
}

// ---------------------------------------------------------------------------------------------
// Settings.

struct Settings : Object {};
// Makes a setter that logs its call and keeps nothing. The property's name goes into the line
// through the preprocessor, giving for example "setting IsScriptEnabled=1", and any nonzero value
// is written as 1.
#define STANDIN_SETTING(name)                                                                      \
    [](ICoreWebView2Settings6*, BOOL value) -> HRESULT {                                           \
        note(std::string("setting " #name "=") + (value ? "1" : "0"));                             \
        return S_OK;                                                                               \
    }
// Only setters are provided. Reading a setting back reaches an unfilled slot and is logged as an
// unexpected call.
Settings* new_settings() {
    static const auto* vtbl = table<ICoreWebView2Settings6Vtbl>([](ICoreWebView2Settings6Vtbl& v) {
        v.put_IsScriptEnabled = STANDIN_SETTING(IsScriptEnabled);
        v.put_IsWebMessageEnabled = STANDIN_SETTING(IsWebMessageEnabled);
        v.put_AreDevToolsEnabled = STANDIN_SETTING(AreDevToolsEnabled);
        v.put_IsStatusBarEnabled = STANDIN_SETTING(IsStatusBarEnabled);
        v.put_AreBrowserAcceleratorKeysEnabled = STANDIN_SETTING(AreBrowserAcceleratorKeysEnabled);
        v.put_IsZoomControlEnabled = STANDIN_SETTING(IsZoomControlEnabled);
        v.put_AreHostObjectsAllowed = STANDIN_SETTING(AreHostObjectsAllowed);
        v.put_IsBuiltInErrorPageEnabled = STANDIN_SETTING(IsBuiltInErrorPageEnabled);
        v.put_IsGeneralAutofillEnabled = STANDIN_SETTING(IsGeneralAutofillEnabled);
        v.put_IsPasswordAutosaveEnabled = STANDIN_SETTING(IsPasswordAutosaveEnabled);
        v.put_IsPinchZoomEnabled = STANDIN_SETTING(IsPinchZoomEnabled);
        v.put_IsSwipeNavigationEnabled = STANDIN_SETTING(IsSwipeNavigationEnabled);
    });
    // One table serves all six interfaces because each newer settings interface begins with the
    // methods of the one before it, in the same order.
    return make<Settings>(vtbl, {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2,
                                 &IID_ICoreWebView2Settings3, &IID_ICoreWebView2Settings4,
                                 &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6});
}

// The profile: the engine's own colour scheme.
struct Profile : Object {};
Profile* new_profile() {
    static const auto* vtbl = table<ICoreWebView2ProfileVtbl>([](ICoreWebView2ProfileVtbl& v) {
        v.put_PreferredColorScheme = [](ICoreWebView2Profile*,
                                        COREWEBVIEW2_PREFERRED_COLOR_SCHEME scheme) -> HRESULT {
            // Any value other than dark or light is logged as "auto".
            note("color scheme " +
                 std::string(scheme == COREWEBVIEW2_PREFERRED_COLOR_SCHEME_DARK    ? "dark"
                             : scheme == COREWEBVIEW2_PREFERRED_COLOR_SCHEME_LIGHT ? "light"
                                                                                   : "auto"));
            return S_OK;
        };
    });
    return make<Profile>(vtbl, {&IID_ICoreWebView2Profile});
}

// The context menu: its items by name, and the collection the binding may take items from.
struct MenuItem : Object {
    std::wstring name;
};
// The binding learns an item's identity only through get_Name; its other methods answer E_NOTIMPL.
MenuItem* new_menu_item(std::wstring name) {
    static const auto* vtbl =
        table<ICoreWebView2ContextMenuItemVtbl>([](ICoreWebView2ContextMenuItemVtbl& v) {
            v.get_Name = [](ICoreWebView2ContextMenuItem* This, LPWSTR* out) {
                *out = task_copy(self_of<MenuItem>(This)->name);
                return S_OK;
            };
        });
    MenuItem* item = make<MenuItem>(vtbl, {&IID_ICoreWebView2ContextMenuItem});
    item->name = std::move(name);
    return item;
}
// The list the binding edits. standin_context_menu fills it before the event and reads what is
// left afterwards.
struct MenuItems : Object {
    std::vector<MenuItem*> items;
};
MenuItems* new_menu_items() {
    static const auto* vtbl = table<ICoreWebView2ContextMenuItemCollectionVtbl>(
        [](ICoreWebView2ContextMenuItemCollectionVtbl& v) {
            v.get_Count = [](ICoreWebView2ContextMenuItemCollection* This, UINT32* out) {
                *out = static_cast<UINT32>(self_of<MenuItems>(This)->items.size());
                return S_OK;
            };
            v.GetValueAtIndex = [](ICoreWebView2ContextMenuItemCollection* This, UINT32 i,
                                   ICoreWebView2ContextMenuItem** out) -> HRESULT {
                auto& items = self_of<MenuItems>(This)->items;
                if (i >= items.size()) return E_INVALIDARG;
                // The caller receives a reference of its own, as with every getter here that gives
                // out an object, and is expected to release it.
                ++items[i]->references;
                *out = reinterpret_cast<ICoreWebView2ContextMenuItem*>(items[i]);
                return S_OK;
            };
            v.RemoveValueAtIndex = [](ICoreWebView2ContextMenuItemCollection* This,
                                      UINT32 i) -> HRESULT {
                auto& items = self_of<MenuItems>(This)->items;
                if (i >= items.size()) return E_INVALIDARG;
                // The items behind the removed one move down by one. With three items, removing
                // index 1 puts the third at index 1, so a caller that walks forward must look at
                // the same index again. A pointer to the removed item that the caller already
                // holds stays usable.
                items.erase(items.begin() + i);
                return S_OK;
            };
        });
    return make<MenuItems>(vtbl, {&IID_ICoreWebView2ContextMenuItemCollection});
}
struct ContextMenu : Object {
    // Must be set before the event is raised: get_MenuItems uses it without a check.
    MenuItems* items = nullptr;
};
ContextMenu* new_context_menu() {
    static const auto* vtbl = table<ICoreWebView2ContextMenuRequestedEventArgsVtbl>(
        [](ICoreWebView2ContextMenuRequestedEventArgsVtbl& v) {
            v.get_MenuItems = [](ICoreWebView2ContextMenuRequestedEventArgs* This,
                                 ICoreWebView2ContextMenuItemCollection** out) {
                auto* self = self_of<ContextMenu>(This);
                ++self->items->references;
                *out = reinterpret_cast<ICoreWebView2ContextMenuItemCollection*>(self->items);
                return S_OK;
            };
        });
    return make<ContextMenu>(vtbl, {&IID_ICoreWebView2ContextMenuRequestedEventArgs});
}

// ---------------------------------------------------------------------------------------------
// Event arguments.

// A file the page hands over with a message (a dropped file's File object), with its path.
struct File : Object {
    std::wstring path;
};
// Returns either a File or, for a null path, an object that is not a file. The common base type
// lets both go into one message's list.
Object* new_file(const wchar_t* path) {
    static const auto* vtbl = table<ICoreWebView2FileVtbl>([](ICoreWebView2FileVtbl& v) {
        v.get_Path = [](ICoreWebView2File* This, LPWSTR* out) {
            *out = task_copy(self_of<File>(This)->path);
            return S_OK;
        };
    });
    if (!path) {
        // An object of another kind (a file system handle, say): no file interface.
        static const auto* plain = table<IUnknownVtbl>([](IUnknownVtbl&) {});
        // With no interfaces listed, a query for ICoreWebView2File ends in E_NOINTERFACE and only
        // IUnknown is answered. This plays the case where the binding has to pass over an object
        // that is not a file.
        return make<Object>(plain, {});
    }
    File* file = make<File>(vtbl, {&IID_ICoreWebView2File});
    file->path = path;
    return file;
}

// The objects that came with a message, in the order the page gave them.
struct Objects : Object {
    std::vector<Object*> items;
};
Objects* new_objects() {
    static const auto* vtbl = table<ICoreWebView2ObjectCollectionViewVtbl>(
        [](ICoreWebView2ObjectCollectionViewVtbl& v) {
            v.get_Count = [](ICoreWebView2ObjectCollectionView* This, UINT32* out) {
                *out = static_cast<UINT32>(self_of<Objects>(This)->items.size());
                return S_OK;
            };
            v.GetValueAtIndex = [](ICoreWebView2ObjectCollectionView* This, UINT32 index,
                                   IUnknown** out) -> HRESULT {
                auto& items = self_of<Objects>(This)->items;
                // An index at or past the end is refused, so a binding that counts wrongly gets an
                // error and not a stray pointer.
                if (index >= items.size()) return E_INVALIDARG;
                ++items[index]->references;
                *out = reinterpret_cast<IUnknown*>(items[index]);
                return S_OK;
            };
        });
    return make<Objects>(vtbl, {&IID_ICoreWebView2ObjectCollectionView});
}

struct Message : Object {
    std::wstring source;
    std::wstring text;
    // When false, TryGetWebMessageAsString fails and gives a null text, and `text` is not looked
    // at.
    bool is_text = true;
    Objects* objects = nullptr; // empty for a plain postMessage
};
Message* new_message() {
    static const auto* vtbl = table<ICoreWebView2WebMessageReceivedEventArgs2Vtbl>(
        [](ICoreWebView2WebMessageReceivedEventArgs2Vtbl& v) {
            v.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs2* This, LPWSTR* out) {
                *out = task_copy(self_of<Message>(This)->source);
                return S_OK;
            };
            v.TryGetWebMessageAsString = [](ICoreWebView2WebMessageReceivedEventArgs2* This,
                                            LPWSTR* out) -> HRESULT {
                auto* self = self_of<Message>(This);
                *out = nullptr;
                if (!self->is_text) return E_INVALIDARG; // what the engine says of a non-text
                *out = task_copy(self->text);
                return S_OK;
            };
            // Always gives a collection, possibly with no entries, because new_message creates one
            // for each message. The binding meets a count of 0 and not a null pointer when a
            // message brings no objects.
            v.get_AdditionalObjects = [](ICoreWebView2WebMessageReceivedEventArgs2* This,
                                         ICoreWebView2ObjectCollectionView** out) {
                Objects* objects = self_of<Message>(This)->objects;
                ++objects->references;
                *out = reinterpret_cast<ICoreWebView2ObjectCollectionView*>(objects);
                return S_OK;
            };
        });
    // The event passes the first version of the interface; the binding reaches the additional
    // objects by querying for the second, which this same table also serves.
    Message* message = make<Message>(vtbl, {&IID_ICoreWebView2WebMessageReceivedEventArgs,
                                            &IID_ICoreWebView2WebMessageReceivedEventArgs2});
    message->objects = new_objects();
    return message;
}

// The handler's answer is left in `cancel`, which standin_navigate reads once the handlers have
// returned.
struct Navigation : Object {
    std::wstring uri;
    BOOL cancel = FALSE;
};
Navigation* new_navigation() {
    static const auto* vtbl = table<ICoreWebView2NavigationStartingEventArgsVtbl>(
        [](ICoreWebView2NavigationStartingEventArgsVtbl& v) {
            v.get_Uri = [](ICoreWebView2NavigationStartingEventArgs* This, LPWSTR* out) {
                *out = task_copy(self_of<Navigation>(This)->uri);
                return S_OK;
            };
            v.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* This, BOOL cancel) {
                self_of<Navigation>(This)->cancel = cancel;
                return S_OK;
            };
        });
    return make<Navigation>(vtbl, {&IID_ICoreWebView2NavigationStartingEventArgs});
}

struct NewWindow : Object {
    std::wstring uri;
    // Stays FALSE unless a handler sets it, so an event that nobody handles reports that the
    // window would open.
    BOOL handled = FALSE;
};
NewWindow* new_window_args() {
    static const auto* vtbl = table<ICoreWebView2NewWindowRequestedEventArgsVtbl>(
        [](ICoreWebView2NewWindowRequestedEventArgsVtbl& v) {
            v.get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* This, LPWSTR* out) {
                *out = task_copy(self_of<NewWindow>(This)->uri);
                return S_OK;
            };
            v.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* This, BOOL handled) {
                self_of<NewWindow>(This)->handled = handled;
                return S_OK;
            };
        });
    return make<NewWindow>(vtbl, {&IID_ICoreWebView2NewWindowRequestedEventArgs});
}

struct Permission : Object {
    std::wstring uri;
    COREWEBVIEW2_PERMISSION_KIND kind{};
    // Keeps the default state when no handler decides, which lets a test tell "not answered" from
    // an explicit allow or deny.
    COREWEBVIEW2_PERMISSION_STATE state = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};
Permission* new_permission() {
    static const auto* vtbl = table<ICoreWebView2PermissionRequestedEventArgsVtbl>(
        [](ICoreWebView2PermissionRequestedEventArgsVtbl& v) {
            v.get_Uri = [](ICoreWebView2PermissionRequestedEventArgs* This, LPWSTR* out) {
                *out = task_copy(self_of<Permission>(This)->uri);
                return S_OK;
            };
            v.get_PermissionKind = [](ICoreWebView2PermissionRequestedEventArgs* This,
                                      COREWEBVIEW2_PERMISSION_KIND* out) {
                *out = self_of<Permission>(This)->kind;
                return S_OK;
            };
            v.put_State = [](ICoreWebView2PermissionRequestedEventArgs* This,
                             COREWEBVIEW2_PERMISSION_STATE state) {
                self_of<Permission>(This)->state = state;
                return S_OK;
            };
        });
    return make<Permission>(vtbl, {&IID_ICoreWebView2PermissionRequestedEventArgs});
}

struct ProcessFailed : Object {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
};
ProcessFailed* new_process_failed() {
    static const auto* vtbl = table<ICoreWebView2ProcessFailedEventArgsVtbl>(
        [](ICoreWebView2ProcessFailedEventArgsVtbl& v) {
            v.get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs* This,
                                         COREWEBVIEW2_PROCESS_FAILED_KIND* out) {
                *out = self_of<ProcessFailed>(This)->kind;
                return S_OK;
            };
        });
    return make<ProcessFailed>(vtbl, {&IID_ICoreWebView2ProcessFailedEventArgs});
}

// Resource requests and responses.
struct Request : Object {
    std::wstring uri;
};
Request* new_request() {
    static const auto* vtbl =
        table<ICoreWebView2WebResourceRequestVtbl>([](ICoreWebView2WebResourceRequestVtbl& v) {
            v.get_Uri = [](ICoreWebView2WebResourceRequest* This, LPWSTR* out) {
                *out = task_copy(self_of<Request>(This)->uri);
                return S_OK;
            };
        });
    return make<Request>(vtbl, {&IID_ICoreWebView2WebResourceRequest});
}

// Holds what CreateWebResourceResponse was given until the test reads it. The binding only creates
// a response and passes it back, so its table fills in no method beyond IUnknown's.
struct ResourceResponse : Object {
    // The response owns one reference to the stream, taken at its creation and given up in
    // let_go_of_content.
    IStream* content = nullptr;
    int status = 0;
    std::wstring reason, headers;
};
ResourceResponse* new_response() {
    static const auto* vtbl =
        table<ICoreWebView2WebResourceResponseVtbl>([](ICoreWebView2WebResourceResponseVtbl&) {});
    return make<ResourceResponse>(vtbl, {&IID_ICoreWebView2WebResourceResponse});
}

// Joins one request with the answer to it. `request` has to be set before the event is raised, and
// `response` stays null when no handler gives one.
struct Resource : Object {
    Request* request = nullptr;
    ResourceResponse* response = nullptr;
};
Resource* new_resource() {
    static const auto* vtbl = table<ICoreWebView2WebResourceRequestedEventArgsVtbl>(
        [](ICoreWebView2WebResourceRequestedEventArgsVtbl& v) {
            v.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* This,
                               ICoreWebView2WebResourceRequest** out) {
                auto* self = self_of<Resource>(This);
                ++self->request->references;
                *out = reinterpret_cast<ICoreWebView2WebResourceRequest*>(self->request);
                return S_OK;
            };
            v.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* This,
                                ICoreWebView2WebResourceResponse* response) {
                auto* self = self_of<Resource>(This);
                self->response = reinterpret_cast<ResourceResponse*>(response);
                // The response gets a reference here because the binding may release its own as
                // soon as its handler returns. A null response is accepted and counts as no
                // answer.
                if (self->response) ++self->response->references;
                return S_OK;
            };
        });
    return make<Resource>(vtbl, {&IID_ICoreWebView2WebResourceRequestedEventArgs});
}

// Downloads.
struct Download : Object {
    int number = 0;
    // The operation's path is empty until note_decision copies the one decided on into it.
    std::wstring uri, result_path;
    bool uri_known = true;
    COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
    Handlers<ICoreWebView2StateChangedEventHandler> state_changed;
};
Download* new_download() {
    static const auto* vtbl =
        table<ICoreWebView2DownloadOperationVtbl>([](ICoreWebView2DownloadOperationVtbl& v) {
            v.add_StateChanged = [](ICoreWebView2DownloadOperation* This,
                                    ICoreWebView2StateChangedEventHandler* handler,
                                    EventRegistrationToken* token) {
                return self_of<Download>(This)->state_changed.add(handler, token);
            };
            v.get_Uri = [](ICoreWebView2DownloadOperation* This, LPWSTR* out) {
                auto* self = self_of<Download>(This);
                // Plays an operation that cannot tell its address: the getter fails and gives
                // null, where an empty address would have succeeded with an empty text.
                if (!self->uri_known) {
                    *out = nullptr;
                    return E_FAIL;
                }
                *out = task_copy(self->uri);
                return S_OK;
            };
            v.get_ResultFilePath = [](ICoreWebView2DownloadOperation* This, LPWSTR* out) {
                *out = task_copy(self_of<Download>(This)->result_path);
                return S_OK;
            };
            v.get_State = [](ICoreWebView2DownloadOperation* This,
                             COREWEBVIEW2_DOWNLOAD_STATE* out) {
                *out = self_of<Download>(This)->state;
                return S_OK;
            };
        });
    return make<Download>(vtbl, {&IID_ICoreWebView2DownloadOperation});
}

struct DownloadStarting : Object {
    Download* download = nullptr;
    // Starts as the path the runtime proposes; the binding may replace it through
    // put_ResultFilePath, where a null path becomes an empty one.
    std::wstring result_path;
    BOOL cancel = FALSE, handled = FALSE;
    // Null until the handler asks for one. standin_download takes its presence after the event as
    // the sign that the decision comes later.
    Deferral* deferral = nullptr;
};
DownloadStarting* new_download_starting() {
    static const auto* vtbl = table<ICoreWebView2DownloadStartingEventArgsVtbl>(
        [](ICoreWebView2DownloadStartingEventArgsVtbl& v) {
            v.get_DownloadOperation = [](ICoreWebView2DownloadStartingEventArgs* This,
                                         ICoreWebView2DownloadOperation** out) {
                auto* self = self_of<DownloadStarting>(This);
                ++self->download->references;
                *out = reinterpret_cast<ICoreWebView2DownloadOperation*>(self->download);
                return S_OK;
            };
            v.put_Cancel = [](ICoreWebView2DownloadStartingEventArgs* This, BOOL cancel) {
                self_of<DownloadStarting>(This)->cancel = cancel;
                return S_OK;
            };
            v.get_ResultFilePath = [](ICoreWebView2DownloadStartingEventArgs* This, LPWSTR* out) {
                *out = task_copy(self_of<DownloadStarting>(This)->result_path);
                return S_OK;
            };
            v.put_ResultFilePath = [](ICoreWebView2DownloadStartingEventArgs* This, LPCWSTR path) {
                self_of<DownloadStarting>(This)->result_path = path ? path : L"";
                return S_OK;
            };
            v.put_Handled = [](ICoreWebView2DownloadStartingEventArgs* This, BOOL handled) {
                self_of<DownloadStarting>(This)->handled = handled;
                return S_OK;
            };
            v.GetDeferral = [](ICoreWebView2DownloadStartingEventArgs* This,
                               ICoreWebView2Deferral** out) {
                auto* self = self_of<DownloadStarting>(This);
                // One deferral for each event: a second request for one is refused.
                if (self->deferral) return E_UNEXPECTED;
                self->deferral = new_deferral(nullptr); // its end is noted by standin_download
                // One reference stays with these arguments and one goes to the binding, so the
                // flag and `done` can still be reached here after the binding has released its
                // own.
                ++self->deferral->references;
                *out = reinterpret_cast<ICoreWebView2Deferral*>(self->deferral);
                return S_OK;
            };
        });
    return make<DownloadStarting>(vtbl, {&IID_ICoreWebView2DownloadStartingEventArgs});
}

// Fixes the outcome of a download and logs it, for example "download 1: deferred cancel=0
// handled=1 path=C:\a.txt". It has to run when the binding has finished answering, since it reads
// the arguments as they stand at that moment.
void note_decision(DownloadStarting* args, bool deferred) {
    args->download->result_path = args->result_path;
    note("download " + std::to_string(args->download->number) + ": " +
         (deferred ? "deferred" : "at once") + " cancel=" + (args->cancel ? "1" : "0") +
         " handled=" + (args->handled ? "1" : "0") + " path=" + narrow(args->result_path.c_str()));
}

// ---------------------------------------------------------------------------------------------
// The web view, its controller and its environment.

// The host's scripts handed to the engine whose completion it still holds: called, or let go of
// uncalled by an engine whose browser process ended, each completion is released, as the real
// engine releases it.
struct LateScript {
    ICoreWebView2ExecuteScriptCompletedHandler* handler;
    // Whether the bridge accepted the script as one of the host's conversations. It is worked out
    // when the script is handed over, not when it completes.
    bool taken;
};
std::deque<LateScript> late_scripts;
// Counts both kinds of pending script: those that wait in late_scripts and those already queued
// through later.
std::size_t scripts_outstanding = 0;

void complete_script(LateScript script) {
    // Read at the moment of completion, so a test can hand over a script first and choose
    // afterwards how it ends.
    const HRESULT result = setting_result("completion");
    // On failure the handler gets a null result in place of a text. Otherwise it gets JSON, "true"
    // for a conversation the bridge took and "null" for anything else.
    script.handler->lpVtbl->Invoke(script.handler, result,
                                   FAILED(result) ? nullptr
                                   : script.taken ? L"true"
                                                  : L"null");
    // Balances the AddRef made in ExecuteScript. The count drops only after this, so a script
    // still counts as outstanding while its handler runs.
    script.handler->lpVtbl->Release(script.handler);
    --scripts_outstanding;
}

// Releases every waiting completion without calling it, oldest first. The count falls with each
// one, so it again agrees with what the engine still holds.
void let_go_of_late_scripts() {
    while (!late_scripts.empty()) {
        late_scripts.front().handler->lpVtbl->Release(late_scripts.front().handler);
        late_scripts.pop_front();
        --scripts_outstanding;
    }
}

// The page of its own that the engine may play (defined below, with the test's controls).
void page_navigated(const std::wstring& uri);
void page_script(const std::string& script);

struct WebView : Object {
    Settings* settings = nullptr;
    Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages;
    // Kept apart because the binding registers a handler for each, and standin_navigate chooses
    // the list by whether a sub-frame is meant.
    Handlers<ICoreWebView2NavigationStartingEventHandler> navigations, frame_navigations;
    Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_windows;
    Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading;
    Handlers<ICoreWebView2WebResourceRequestedEventHandler> resources;
    Handlers<ICoreWebView2PermissionRequestedEventHandler> permissions;
    Handlers<ICoreWebView2DownloadStartingEventHandler> downloads;
    Handlers<ICoreWebView2ProcessFailedEventHandler> process_failures;
    Handlers<ICoreWebView2ContextMenuRequestedEventHandler> context_menus;
    Profile* profile = nullptr;
    std::vector<std::wstring> filters;
};

WebView* new_webview() {
    static const auto* vtbl = table<ICoreWebView2_13Vtbl>([](ICoreWebView2_13Vtbl& v) {
        v.get_Settings = [](ICoreWebView2_13* This, ICoreWebView2Settings** out) {
            auto* self = self_of<WebView>(This);
            ++self->settings->references;
            *out = reinterpret_cast<ICoreWebView2Settings*>(self->settings);
            return S_OK;
        };
        v.Navigate = [](ICoreWebView2_13*, LPCWSTR uri) {
            // Logged before the built-in page reacts. The page's first message is queued and not
            // sent here, so the binding's Navigate call returns before that message arrives.
            note("navigate " + narrow(uri));
            page_navigated(uri ? uri : L"");
            return S_OK;
        };
        v.ExecuteScript = [](ICoreWebView2_13*, LPCWSTR script,
                             ICoreWebView2ExecuteScriptCompletedHandler* handler) -> HRESULT {
            if (!handler) return E_POINTER; // the engine asks for one
            // A refusal set under "execute" is returned straight away: the script is not logged,
            // not counted, and its handler is neither kept nor called.
            if (const HRESULT refused = setting_result("execute"); FAILED(refused)) return refused;
            note("execute " + narrow(script));
            const std::string text = narrow(script);
            // This comes before the completion is queued, so when the built-in page answers, its
            // message is ahead in the queue and reaches the host before the script's own
            // completion, unless completions are held back.
            page_script(text);
            // The script's value as the engine gives it, in JSON: the bridge's answering function
            // returns true for the host's conversations; every other script of the host's is
            // undefined, which the engine gives as null. In a document without the bridge
            // (setting "bridge" 0: the engine's error page, say) the call throws, and a script
            // that throws gives null too. Setting "completion" fails the completion itself.
            const bool taken =
                text.starts_with("window.__quenvaleHostReply(") && setting_text("bridge") != "0";
            // Setting "scripts" "late": the completions wait until the test lets the engine
            // catch up (standin_complete_scripts).
            handler->lpVtbl->AddRef(handler);
            // Counted on hand-over, whichever way the completion takes; complete_script and
            // let_go_of_late_scripts are the two places that count down.
            ++scripts_outstanding;
            if (setting_text("scripts") == "late")
                late_scripts.push_back({handler, taken});
            else
                later([handler, taken] { complete_script({handler, taken}); });
            return S_OK;
        };
        v.AddScriptToExecuteOnDocumentCreated =
            [](ICoreWebView2_13*, LPCWSTR script,
               ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) {
                note("document script " + narrow(script));
                // The handler is optional here, unlike in ExecuteScript. When given, it hears of
                // success later with a fixed script id.
                if (handler) {
                    handler->lpVtbl->AddRef(handler);
                    later([handler] { handler->lpVtbl->Invoke(handler, S_OK, L"script-1"); });
                }
                return S_OK;
            };
        v.add_WebMessageReceived =
            [](ICoreWebView2_13* This, ICoreWebView2WebMessageReceivedEventHandler* h,
               EventRegistrationToken* t) { return self_of<WebView>(This)->messages.add(h, t); };
        v.add_NavigationStarting =
            [](ICoreWebView2_13* This, ICoreWebView2NavigationStartingEventHandler* h,
               EventRegistrationToken* t) { return self_of<WebView>(This)->navigations.add(h, t); };
        v.add_FrameNavigationStarting = [](ICoreWebView2_13* This,
                                           ICoreWebView2NavigationStartingEventHandler* h,
                                           EventRegistrationToken* t) {
            return self_of<WebView>(This)->frame_navigations.add(h, t);
        };
        v.add_NewWindowRequested =
            [](ICoreWebView2_13* This, ICoreWebView2NewWindowRequestedEventHandler* h,
               EventRegistrationToken* t) { return self_of<WebView>(This)->new_windows.add(h, t); };
        v.add_ContentLoading = [](ICoreWebView2_13* This,
                                  ICoreWebView2ContentLoadingEventHandler* h,
                                  EventRegistrationToken* t) {
            return self_of<WebView>(This)->content_loading.add(h, t);
        };
        v.AddWebResourceRequestedFilter = [](ICoreWebView2_13* This, LPCWSTR uri,
                                             COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
            // Logs the address pattern and whether it covers every resource context or a narrower
            // one.
            note("resource filter " + narrow(uri) +
                 (context == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL ? " all" : " some"));
            self_of<WebView>(This)->filters.push_back(uri);
            return S_OK;
        };
        v.add_WebResourceRequested =
            [](ICoreWebView2_13* This, ICoreWebView2WebResourceRequestedEventHandler* h,
               EventRegistrationToken* t) { return self_of<WebView>(This)->resources.add(h, t); };
        v.add_PermissionRequested =
            [](ICoreWebView2_13* This, ICoreWebView2PermissionRequestedEventHandler* h,
               EventRegistrationToken* t) { return self_of<WebView>(This)->permissions.add(h, t); };
        v.add_DownloadStarting =
            [](ICoreWebView2_13* This, ICoreWebView2DownloadStartingEventHandler* h,
               EventRegistrationToken* t) { return self_of<WebView>(This)->downloads.add(h, t); };
        v.add_ProcessFailed = [](ICoreWebView2_13* This, ICoreWebView2ProcessFailedEventHandler* h,
                                 EventRegistrationToken* t) {
            return self_of<WebView>(This)->process_failures.add(h, t);
        };
        v.add_ContextMenuRequested = [](ICoreWebView2_13* This,
                                        ICoreWebView2ContextMenuRequestedEventHandler* h,
                                        EventRegistrationToken* t) {
            return self_of<WebView>(This)->context_menus.add(h, t);
        };
        v.get_Profile = [](ICoreWebView2_13* This, ICoreWebView2Profile** out) {
            auto* self = self_of<WebView>(This);
            ++self->profile->references;
            *out = reinterpret_cast<ICoreWebView2Profile*>(self->profile);
            return S_OK;
        };
        v.Reload = [](ICoreWebView2_13*) {
            // A reload is only recorded. It raises no event and does not start the built-in page
            // again; a test that wants the effects plays them itself.
            note("reload");
            return S_OK;
        };
    });
    // All thirteen versions share this one table, since each begins with the methods of the
    // version before. A query for a newer interface than these gets E_NOINTERFACE.
    auto* webview = make<WebView>(
        vtbl, {&IID_ICoreWebView2, &IID_ICoreWebView2_2, &IID_ICoreWebView2_3, &IID_ICoreWebView2_4,
               &IID_ICoreWebView2_5, &IID_ICoreWebView2_6, &IID_ICoreWebView2_7,
               &IID_ICoreWebView2_8, &IID_ICoreWebView2_9, &IID_ICoreWebView2_10,
               &IID_ICoreWebView2_11, &IID_ICoreWebView2_12, &IID_ICoreWebView2_13});
    // Both must be in place before the view is handed out, because get_Settings and get_Profile
    // use them without a check.
    webview->settings = new_settings();
    webview->profile = new_profile();
    return webview;
}

struct Key : Object {
    COREWEBVIEW2_KEY_EVENT_KIND kind{};
    UINT key = 0;
    // Set by the binding's handler and returned by standin_key as whether the binding took the
    // key.
    BOOL handled = FALSE;
};
Key* new_key() {
    static const auto* vtbl = table<ICoreWebView2AcceleratorKeyPressedEventArgsVtbl>(
        [](ICoreWebView2AcceleratorKeyPressedEventArgsVtbl& v) {
            v.get_KeyEventKind = [](ICoreWebView2AcceleratorKeyPressedEventArgs* This,
                                    COREWEBVIEW2_KEY_EVENT_KIND* out) {
                *out = self_of<Key>(This)->kind;
                return S_OK;
            };
            v.get_VirtualKey = [](ICoreWebView2AcceleratorKeyPressedEventArgs* This, UINT* out) {
                *out = self_of<Key>(This)->key;
                return S_OK;
            };
            v.put_Handled = [](ICoreWebView2AcceleratorKeyPressedEventArgs* This, BOOL handled) {
                self_of<Key>(This)->handled = handled;
                return S_OK;
            };
        });
    return make<Key>(vtbl, {&IID_ICoreWebView2AcceleratorKeyPressedEventArgs});
}

struct Controller : Object {
    WebView* webview = nullptr;
    // Keys are offered through the controller and not the web view, which is why standin_key works
    // on current_controller while the page's events work on `current`.
    Handlers<ICoreWebView2AcceleratorKeyPressedEventHandler> keys;
};
// The newest controller, set when its creation completes successfully.
Controller* current_controller = nullptr;
Controller* new_controller() {
    static const auto* vtbl =
        table<ICoreWebView2Controller2Vtbl>([](ICoreWebView2Controller2Vtbl& v) {
            v.get_CoreWebView2 = [](ICoreWebView2Controller2* This, ICoreWebView2** out) {
                auto* self = self_of<Controller>(This);
                ++self->webview->references;
                *out = reinterpret_cast<ICoreWebView2*>(self->webview);
                return S_OK;
            };
            v.put_Bounds = [](ICoreWebView2Controller2*, RECT r) {
                // Written as left, top, right, bottom. These are the edges of the rectangle, not a
                // width and a height.
                note("bounds " + std::to_string(r.left) + " " + std::to_string(r.top) + " " +
                     std::to_string(r.right) + " " + std::to_string(r.bottom));
                return S_OK;
            };
            v.MoveFocus = [](ICoreWebView2Controller2*, COREWEBVIEW2_MOVE_FOCUS_REASON reason) {
                note(std::string("focus ") + (reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC
                                                  ? "programmatic"
                                                  : "other"));
                return S_OK;
            };
            v.Close = [](ICoreWebView2Controller2*) {
                // Closing is only logged; the controller and its view remain usable to the test
                // afterwards.
                note("close");
                return S_OK;
            };
            v.NotifyParentWindowPositionChanged = [](ICoreWebView2Controller2*) {
                note("moved");
                return S_OK;
            };
            v.put_IsVisible = [](ICoreWebView2Controller2*, BOOL visible) {
                note(std::string("visible ") + (visible ? "1" : "0"));
                return S_OK;
            };
            v.add_AcceleratorKeyPressed = [](ICoreWebView2Controller2* This,
                                             ICoreWebView2AcceleratorKeyPressedEventHandler* h,
                                             EventRegistrationToken* t) {
                return self_of<Controller>(This)->keys.add(h, t);
            };
            v.put_DefaultBackgroundColor = [](ICoreWebView2Controller2*, COREWEBVIEW2_COLOR c) {
                // The order in the log is red, green, blue, alpha, whatever the order of the
                // struct's fields.
                note("background " + std::to_string(c.R) + " " + std::to_string(c.G) + " " +
                     std::to_string(c.B) + " " + std::to_string(c.A));
                return S_OK;
            };
        });
    return make<Controller>(vtbl, {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2});
}

WebView* current = nullptr; // the newest web view, which the test plays the page in
// Download N is at index N - 1. standin_reset empties the list, so numbering starts again from 1.
std::vector<Download*> downloads;

struct Environment : Object {};
Environment* new_environment() {
    static const auto* vtbl =
        table<ICoreWebView2EnvironmentVtbl>([](ICoreWebView2EnvironmentVtbl& v) {
            // Creates the controller in two steps: this call logs and accepts the request, and a
            // queued task then either reports the failure a test asked for or makes the controller
            // together with its view.
            v.CreateCoreWebView2Controller =
                [](ICoreWebView2Environment*, HWND parent,
                   ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) -> HRESULT {
                if (!handler) return E_POINTER;
                // Shows whether the binding passed a window that existed at the time of the call.
                note(std::string("controller ") + (::IsWindow(parent) ? "in a window" : "nowhere"));
                handler->lpVtbl->AddRef(handler);
                later([handler] {
                    // Looked up when the task runs, so the setting has to be in place at that time
                    // and not only when the call is made. The success path below is reached only
                    // when it is no failure.
                    const HRESULT result = setting_result("controller");
                    if (FAILED(result)) {
                        handler->lpVtbl->Invoke(handler, result, nullptr);
                        return;
                    }
                    Controller* controller = current_controller = new_controller();
                    // The view has to be attached before the handler is invoked, since the handler
                    // will normally ask for it with get_CoreWebView2. Setting `current` here also
                    // means that events raised from now on go to the new view.
                    controller->webview = current = new_webview();
                    handler->lpVtbl->Invoke(handler, S_OK,
                                            reinterpret_cast<ICoreWebView2Controller*>(controller));
                });
                return S_OK;
            };
            v.CreateWebResourceResponse = [](ICoreWebView2Environment*, IStream* content,
                                             int status, LPCWSTR reason, LPCWSTR headers,
                                             ICoreWebView2WebResourceResponse** out) {
                ResourceResponse* response = new_response();
                response->content = content;
                // The response keeps the stream alive after the binding lets go of its own
                // reference. A response without a body has a null stream.
                if (content) IStream_AddRef(content);
                response->status = status;
                // A null reason or null headers are stored as empty texts, because a std::wstring
                // cannot be assigned from a null pointer.
                response->reason = reason ? reason : L"";
                response->headers = headers ? headers : L"";
                *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(response);
                return S_OK;
            };
        });
    return make<Environment>(vtbl, {&IID_ICoreWebView2Environment});
}

// Invokes every handler in the order of registration and ignores what each returns. A handler must
// not register another for the same event while it runs, since growing the list would invalidate
// this loop.
template <class H, class... A> void raise(Handlers<H>& handlers, A... args) {
    for (H* handler : handlers.list)
        handler->lpVtbl->Invoke(handler, args...);
}

// What the events name as their sender. The functions that use it first check that there is a
// view, because this gives null when there is none.
ICoreWebView2* sender() {
    return reinterpret_cast<ICoreWebView2*>(current);
}

// A message posted by the page of the document at `source`; a null text is a non-text value.
void post_message(const wchar_t* source, const wchar_t* text,
                  const std::vector<const wchar_t*>& files = {}) {
    // Without a view the message is dropped silently, for instance one that was queued before the
    // browser process was made to fail.
    if (!current) return;
    Message* args = new_message();
    args->source = source;
    // Whether the text pointer is null decides the kind of message, so an empty text is still a
    // text message.
    args->is_text = text != nullptr;
    if (text) args->text = text;
    for (const wchar_t* path : files)
        args->objects->items.push_back(new_file(path));
    raise(current->messages, sender(),
          reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
}

// ---------------------------------------------------------------------------------------------
// A page of the engine's own, for a program that a test starts as its own process and so cannot
// play the page in. With the environment variable STANDIN_PAGE set to a menu model, the document
// of the first navigation boots as the real page does, with a state report; it answers the host's
// menu question with that model and an empty state, and says its document is unedited; every
// other call of the host's gets null. Its messages arrive later, as a page's do.

std::wstring page_address;

std::wstring page_model() {
    // The first call returns the size with the terminating null, the second the length without it,
    // and the resize cuts off the difference. For the value {} these are 3 and 2. An unset
    // variable gives 0, and so an empty text, which means there is no built-in page.
    const DWORD size = ::GetEnvironmentVariableW(L"STANDIN_PAGE", nullptr, 0);
    if (size == 0) return {};
    std::wstring text(size, L'\0');
    text.resize(::GetEnvironmentVariableW(L"STANDIN_PAGE", text.data(), size));
    return text;
}

void page_says(std::wstring text) {
    // The address is read when the message is delivered, not when it is queued. The text is moved
    // into the task because the caller's string is gone by then.
    later([text = std::move(text)] { post_message(page_address.c_str(), text.c_str()); });
}

void page_navigated(const std::wstring& uri) {
    // Only the first navigation starts the page: once an address is recorded, later ones are
    // ignored until standin_reset clears it. Without a model there is no page at all, and the test
    // plays it instead.
    if (!page_address.empty() || page_model().empty()) return;
    page_address = uri;
    // A new, unnamed scene that is not restoring the last session: the host may open documents.
    page_says(LR"({"kind":"call","id":1,"op":"state","arg":{"identity":)"
              LR"({"serial":1,"load":"L1","restoring":false,"suggested":"","edited":false}}})");
}

void page_script(const std::string& script) {
    // No answer is given before the page has started, or when the setting takes the bridge away.
    if (page_address.empty() || setting_text("bridge") == "0") return;
    // The host's calls name the number their answer is posted under; its replies to the page's
    // own calls carry none and need no answer.
    static constexpr std::string_view mark = "window.__quenvaleHostReply(";
    const std::size_t at = script.find(mark);
    // The character right after the opening bracket decides. If the script ends there, indexing at
    // its length gives the null character, which is not a digit, so the script is passed over
    // safely.
    if (at == std::string::npos ||
        !std::isdigit(static_cast<unsigned char>(script[at + mark.size()])))
        return;
    // Parsing stops at the first character that is not a digit, so a call beginning with 12 and a
    // comma gives "12". Turning it back into text also drops leading zeros.
    const std::string number =
        std::to_string(std::strtoull(script.c_str() + at + mark.size(), nullptr, 10));
    // The answer is assembled as JSON text. The model is inserted as it stands, so STANDIN_PAGE
    // has to hold valid JSON for the host to read the reply.
    std::wstring answer = L"null";
    if (script.find("quenvaleHost.menuModel()") != std::string::npos)
        answer = L"{\"model\":" + page_model() + L",\"state\":{}}";
    else if (script.find("quenvaleHost.identity()") != std::string::npos)
        answer = L"false";
    // Digits are plain ASCII, so widening them one character at a time is correct.
    page_says(LR"({"kind":"hostReply","id":)" + std::wstring(number.begin(), number.end()) +
              LR"(,"ok":true,"v":)" + answer + L"}");
}

} // namespace

// ---------------------------------------------------------------------------------------------
// The loader's exports.

extern "C" HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    // Logged before any check, so a request that is refused shows up as well. A folder that was
    // not given appears as "(null)".
    note("environment data=" + narrow(user_data_folder) + " browser=" + narrow(browser_folder) +
         " options=" + (options ? "some" : "none"));
    if (!handler) return E_POINTER;
    // This failure comes back from the call itself and the handler is not called. The
    // "environment" setting below fails later, through the handler; together they play both ways
    // in which creation can go wrong.
    if (const HRESULT refused = setting_result("start"); FAILED(refused)) return refused;
    handler->lpVtbl->AddRef(handler);
    // STANDIN_DELAY: the milliseconds the environment takes to be made.
    later_by(static_cast<UINT>(setting_number("delay")), [handler] {
        // Read after the delay has passed, just before the handler is told.
        const HRESULT result = setting_result("environment");
        if (FAILED(result)) {
            handler->lpVtbl->Invoke(handler, result, nullptr);
            return;
        }
        handler->lpVtbl->Invoke(handler, S_OK,
                                reinterpret_cast<ICoreWebView2Environment*>(new_environment()));
    });
    return S_OK;
}

extern "C" HRESULT STDAPICALLTYPE
GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder, LPWSTR* version) {
    note("version browser=" + narrow(browser_folder));
    if (!version) return E_POINTER;
    // Looks at the map directly, because setting_text gives an empty text both for a missing key
    // and for an empty one. Here a missing key means an ordinary installed version, and an empty
    // value means a machine without the Runtime. The environment variables are not consulted.
    auto it = settings.find("version");
    const std::string text = it == settings.end() ? std::string("120.0.2210.91") : it->second;
    if (text.empty()) {
        *version = nullptr;
        // The failure comes with a null version, so the caller has nothing to free.
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    *version = task_copy(std::wstring(text.begin(), text.end()));
    return S_OK;
}

// ---------------------------------------------------------------------------------------------
// The test's controls.

extern "C" void standin_reset() {
    // Releases the completions still waiting, so none of them is called during the next test and
    // the number outstanding does not include them.
    let_go_of_late_scripts();
    log_lines.clear();
    settings.clear();
    downloads.clear();
    // Lets the next navigation start the built-in page again.
    page_address.clear();
}

extern "C" std::size_t standin_scripts_outstanding() {
    return scripts_outstanding;
}

extern "C" void standin_complete_scripts(std::size_t count) {
    // Stops when the asked number is reached or nothing waits any more, so a count larger than the
    // queue simply empties it.
    for (; count > 0 && !late_scripts.empty(); --count) {
        const LateScript script = late_scripts.front();
        // Taken out before it is completed, because the handler may run another script, which then
        // joins the end of the same queue.
        late_scripts.pop_front();
        complete_script(script);
    }
}

extern "C" void standin_set(const char* key, const char* value) {
    // Replaces any earlier value of the key. Neither pointer may be null, since both become
    // strings; passing "" still counts as setting the key.
    settings[key] = value;
}

extern "C" const char* standin_log() {
    // Built afresh from all entries on each call. Reading does not clear the log, so a later call
    // returns the same lines again with the new ones behind them.
    log_text.clear();
    for (const auto& line : log_lines)
        log_text += line + "\n";
    return log_text.c_str();
}

extern "C" void standin_message(const wchar_t* source, const wchar_t* text) {
    post_message(source, text);
}

extern "C" void standin_message_with_files(const wchar_t* source, const wchar_t* text,
                                           const wchar_t* const* paths, std::size_t count) {
    // A null entry in `paths` is passed on and becomes an object that is not a file.
    post_message(source, text, std::vector<const wchar_t*>(paths, paths + count));
}

// The engine is done with an answer's body and lets go of it; logged as "content let go" when that
// was the last reference, as it must be.
void let_go_of_content(ResourceResponse* response) {
    // Release returns the number of references left. If the binding still holds one, the line is
    // missing from the log, and a test can see that the stream would outlive its answer.
    if (IStream_Release(response->content) == 0) note("content let go");
    // Cleared so that nothing reads a stream that may have been destroyed.
    response->content = nullptr;
}

// Asks the program for `uri` as the engine does, and gives its response; null when there is no
// view or the program gave none.
ResourceResponse* request_resource(const wchar_t* uri) {
    if (!current) return nullptr;
    Resource* args = new_resource();
    // The request must be attached before the event is raised, as get_Request uses it without a
    // check.
    args->request = new_request();
    args->request->uri = uri;
    raise(current->resources, sender(),
          reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
    // Read directly after the handlers return, so the binding has to answer inside its handler.
    // With several handlers, the last response given counts.
    return args->response;
}

extern "C" const char* standin_request(const wchar_t* uri, std::size_t* size) {
    // Cleared first, so a request without an answer returns an empty text and a size of 0.
    answer_text.clear();
    *size = 0;
    if (ResourceResponse* r = request_resource(uri)) {
        // The head is written in the shape of an HTTP answer: status and reason, the headers, then
        // an empty line before the body.
        answer_text = std::to_string(r->status) + " " + narrow(r->reason.c_str()) + "\r\n" +
                      narrow(r->headers.c_str()) + "\r\n\r\n";
        if (r->content) {
            // The engine learns the body's length from the stream, in 64 bits.
            STATSTG stat{};
            if (SUCCEEDED(IStream_Stat(r->content, &stat, STATFLAG_NONAME)))
                note("content size " + std::to_string(stat.cbSize.QuadPart));
            const LARGE_INTEGER start{};
            // Goes back to the start, because a stream that was just written may stand at its end,
            // where reading would give nothing.
            IStream_Seek(r->content, start, STREAM_SEEK_SET, nullptr);
            char buffer[4096];
            ULONG got = 0;
            // Ends on a failed read or on one that gives no bytes. A read that gives fewer bytes
            // than asked for is not the end. The body may contain null bytes, which is why the
            // caller is also given a size.
            while (SUCCEEDED(IStream_Read(r->content, buffer, sizeof buffer, &got)) && got > 0)
                answer_text.append(buffer, got);
            let_go_of_content(r);
        }
    }
    *size = answer_text.size();
    return answer_text.c_str();
}

extern "C" const char* standin_request_pieces(const wchar_t* uri) {
    answer_text.clear();
    ResourceResponse* r = request_resource(uri);
    // An answer without a body gives the same empty text as no answer.
    if (!r || !r->content) return answer_text.c_str();
    STATSTG stat{};
    if (FAILED(IStream_Stat(r->content, &stat, STATFLAG_NONAME))) return answer_text.c_str();
    // As the engine takes a body on its way to the page: piece by piece, keeping none of it.
    static char piece[1 << 20];
    // Counted in 64 bits, so a body of more than 4 GB is still counted correctly.
    unsigned long long read = 0;
    std::string head, tail;
    ULONG got = 0;
    while (SUCCEEDED(IStream_Read(r->content, piece, sizeof piece, &got)) && got > 0) {
        // Collects the first 8 bytes even when they come in several reads: if the first brings 5,
        // the next adds at most 3.
        if (head.size() < 8) head.append(piece, std::min<ULONG>(got, 8 - head.size()));
        // Adds at most the last 8 bytes of this piece to the tail so far, and the next line cuts
        // the result back to 8. A tail of 12345678 followed by a piece abc makes 11 characters, of
        // which 45678abc remains. This way short pieces do not lose the end of the piece before.
        tail = (tail + std::string(piece + (got > 8 ? got - 8 : 0), std::min<ULONG>(got, 8)));
        tail = tail.substr(tail.size() > 8 ? tail.size() - 8 : 0);
        read += got;
    }
    let_go_of_content(r);
    // The stated size and the bytes really read stand side by side, so a test can see whether they
    // agree.
    answer_text = std::to_string(r->status) + " size=" + std::to_string(stat.cbSize.QuadPart) +
                  " read=" + std::to_string(read) + " head=" + head + " tail=" + tail;
    return answer_text.c_str();
}

extern "C" bool standin_navigate(const wchar_t* uri, bool frame) {
    // Without a view the answer is the same as for a navigation that was allowed.
    if (!current) return false;
    Navigation* args = new_navigation();
    args->uri = uri;
    // Only the event is played. The address is not loaded and nothing is logged, so the test
    // judges by the returned decision.
    raise(frame ? current->frame_navigations : current->navigations, sender(),
          reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
    return args->cancel;
}

extern "C" bool standin_new_window(const wchar_t* uri) {
    if (!current) return false;
    NewWindow* args = new_window_args();
    args->uri = uri;
    raise(current->new_windows, sender(),
          reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
    return args->handled;
}

extern "C" int standin_permission(int kind, const wchar_t* uri) {
    // -1 is none of the permission states, so it cannot be mistaken for a decision.
    if (!current) return -1;
    Permission* args = new_permission();
    args->uri = uri;
    args->kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(kind);
    raise(current->permissions, sender(),
          reinterpret_cast<ICoreWebView2PermissionRequestedEventArgs*>(args));
    return args->state;
}

extern "C" int standin_download(const wchar_t* uri, const wchar_t* proposed) {
    if (!current) return -1;
    Download* download = new_download();
    // The number is one more than the downloads so far, and pushing the download below makes that
    // its place in the list.
    download->number = static_cast<int>(downloads.size()) + 1;
    download->uri_known = uri != nullptr;
    if (uri) download->uri = uri;
    downloads.push_back(download);
    DownloadStarting* args = new_download_starting();
    args->download = download;
    // The path the runtime would use; it is kept unless the handler replaces it.
    args->result_path = proposed;
    raise(current->downloads, sender(),
          reinterpret_cast<ICoreWebView2DownloadStartingEventArgs*>(args));
    // Without a deferral the handler's answer is complete once the event returns, so it is noted
    // at once. With one, noting waits for Complete. The task keeps a bare pointer to the
    // arguments, which is valid because these objects are not freed.
    if (!args->deferral)
        note_decision(args, false);
    else
        args->deferral->done = [args] { note_decision(args, true); };
    // The handler may have taken a deferral and completed it before returning. `done` was still
    // empty then and nothing was noted, so it is done here. The two paths exclude each other, as a
    // second Complete is refused.
    if (args->deferral && args->deferral->completed) note_decision(args, true);
    return download->number;
}

extern "C" void standin_download_state(int number, int state) {
    // Numbers start at 1; one that was not given out is ignored, and this covers the -1 that
    // standin_download returns without a view.
    if (number < 1 || number > static_cast<int>(downloads.size())) return;
    Download* download = downloads[number - 1];
    // Changed before the event is raised, because the event carries no state of its own and the
    // handler reads it from the operation.
    download->state = static_cast<COREWEBVIEW2_DOWNLOAD_STATE>(state);
    raise(download->state_changed, reinterpret_cast<ICoreWebView2DownloadOperation*>(download),
          static_cast<IUnknown*>(nullptr));
}

extern "C" void standin_content_loading() {
    // The handlers receive null in place of event arguments, so this serves only a binding that
    // does not look at them.
    if (current)
        raise(current->content_loading, sender(),
              static_cast<ICoreWebView2ContentLoadingEventArgs*>(nullptr));
}

extern "C" bool standin_key(int kind, unsigned key) {
    // Keys depend on the controller, not on the view. Without one, the key counts as not taken.
    if (!current_controller) return false;
    Key* args = new_key();
    args->kind = static_cast<COREWEBVIEW2_KEY_EVENT_KIND>(kind);
    args->key = key;
    raise(current_controller->keys, reinterpret_cast<ICoreWebView2Controller*>(current_controller),
          reinterpret_cast<ICoreWebView2AcceleratorKeyPressedEventArgs*>(args));
    return args->handled;
}

extern "C" void standin_process_failed(int kind) {
    if (!current) return;
    note("process failed " + std::to_string(kind));
    // Kept because `current` may be cleared below, while the handlers to tell and the sender to
    // name are still those of the failed view.
    WebView* failed = current;
    ProcessFailed* args = new_process_failed();
    args->kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind);
    // The browser process takes the controller and the view with it: the engine closes them
    // before it tells the host, which must make new ones.
    // The scripts it had not run go with it, their completions let go of uncalled.
    if (args->kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
        // Cleared before the handlers run, so a page event played from now on goes nowhere until a
        // new controller is made. For every other kind of failure the view stays in place.
        current = nullptr;
        let_go_of_late_scripts();
    }
    raise(failed->process_failures, reinterpret_cast<ICoreWebView2*>(failed),
          reinterpret_cast<ICoreWebView2ProcessFailedEventArgs*>(args));
}

extern "C" const char* standin_context_menu(const wchar_t* names) {
    // Static, so the returned text stays valid after the call, until the next one rewrites it.
    static std::string kept;
    kept.clear();
    if (!current) return kept.c_str();
    ContextMenu* args = new_context_menu();
    args->items = new_menu_items();
    std::wstring all = names;
    // Splits at the commas. For "a,b" the first round takes positions 0 to 1 and continues at 2;
    // the second finds no comma, uses the length 3 as the end, and continues at 4, past the end.
    // Empty names, as between two commas, are left out.
    for (std::size_t start = 0; start <= all.size();) {
        const std::size_t comma = std::min(all.find(L',', start), all.size());
        if (comma > start)
            args->items->items.push_back(new_menu_item(all.substr(start, comma - start)));
        start = comma + 1;
    }
    raise(current->context_menus, sender(),
          reinterpret_cast<ICoreWebView2ContextMenuRequestedEventArgs*>(args));
    // Reads the collection after the handlers have removed what they wanted, so the names that
    // remain come out in their original order.
    for (MenuItem* item : args->items->items)
        kept += (kept.empty() ? "" : ",") + narrow(item->name.c_str());
    return kept.c_str();
}
