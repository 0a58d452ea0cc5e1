// Message boxes, task dialogs with labels of our own, and the system's file dialogs.

#include "parts.h"

#include <commctrl.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <array>
#include <vector>

namespace platform::win32 {

namespace {

using Microsoft::WRL::ComPtr;

// Button sets that a plain message box shows with the system's own labels (in the user's
// language); every other set becomes a task dialog with the labels as given.
struct StandardSet {
    std::array<std::string_view, 2> labels;
    std::size_t count;
    UINT type;
    std::array<int, 2> answers;
};
constexpr std::array<StandardSet, 3> standard_sets{{
    {{"OK", ""}, 1, MB_OK, {IDOK, 0}},
    {{"OK", "Cancel"}, 2, MB_OKCANCEL, {IDOK, IDCANCEL}},
    {{"Yes", "No"}, 2, MB_YESNO, {IDYES, IDNO}},
}};

const StandardSet* standard_set(const std::vector<std::string>& buttons) {
    for (const StandardSet& set : standard_sets) {
        if (set.count != buttons.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < set.count; ++i)
            same = same && buttons[i] == set.labels[i];
        if (same) return &set;
    }
    return nullptr;
}

UINT box_icon(Level level) {
    switch (level) {
    case Level::info:
        return MB_ICONINFORMATION;
    case Level::warning:
        return MB_ICONWARNING;
    case Level::error:
        return MB_ICONERROR;
    }
    return 0;
}

PCWSTR task_icon(Level level) {
    switch (level) {
    case Level::info:
        return TD_INFORMATION_ICON;
    case Level::warning:
        return TD_WARNING_ICON;
    case Level::error:
        return TD_ERROR_ICON;
    }
    return nullptr;
}

std::optional<std::string> message_box(HWND owner, const MessageBox& box, const StandardSet& set) {
    // Without an owner the box is its own top-level window and must come to the front itself.
    const UINT type = set.type | box_icon(box.level) | (owner ? 0 : MB_SETFOREGROUND);
    const int answer = ::MessageBoxW(owner, wide(box.text).c_str(), wide(box.title).c_str(), type);
    for (std::size_t i = 0; i < set.count; ++i)
        if (answer == set.answers[i]) return box.buttons[i];
    return std::nullopt; // 0: the box could not be shown
}

std::optional<std::string> task_dialog(HWND owner, const MessageBox& box) {
    std::vector<std::wstring> labels;
    labels.reserve(box.buttons.size());
    for (const std::string& label : box.buttons)
        labels.push_back(wide(label));
    std::vector<TASKDIALOG_BUTTON> buttons;
    for (std::size_t i = 0; i < labels.size(); ++i)
        buttons.push_back({first_button + static_cast<int>(i), labels[i].c_str()});
    const std::wstring title = wide(box.title), text = wide(box.text);

    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.hInstance = ::GetModuleHandleW(nullptr);
    // Escape and the close button give IDCANCEL, which is no button's answer.
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | (owner ? TDF_POSITION_RELATIVE_TO_WINDOW : 0);
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = task_icon(box.level);
    config.pszContent = text.c_str();
    config.cButtons = static_cast<UINT>(buttons.size());
    config.pButtons = buttons.empty() ? nullptr : buttons.data();
    config.nDefaultButton = first_button;
    int pressed = 0;
    // Common controls version 6 (the one the manifest asks for, which the system maps the name
    // to) is loaded here rather than imported: the libraries it needs in turn, such as uxtheme,
    // then come from System32, never from beside the program.
    static const auto task_dialog =
        system_function<decltype(::TaskDialogIndirect)>(L"comctl32.dll", "TaskDialogIndirect");
    // A task dialog that cannot be shown counts as closed without an answer, which never
    // discards anything: every caller then keeps things as they are.
    if (!task_dialog || FAILED(task_dialog(&config, &pressed, nullptr, nullptr)))
        return std::nullopt;
    const int index = pressed - first_button;
    if (index < 0 || static_cast<std::size_t>(index) >= box.buttons.size()) return std::nullopt;
    return box.buttons[static_cast<std::size_t>(index)];
}

// The filters as the dialog takes them: the texts live in `storage` for the dialog's lifetime.
struct FilterSpecs {
    std::vector<std::wstring> storage;
    std::vector<COMDLG_FILTERSPEC> specs;
};

FilterSpecs filter_specs(const std::vector<FileFilter>& filters) {
    FilterSpecs out;
    out.storage.reserve(filters.size() * 2);
    for (const FileFilter& filter : filters) {
        std::wstring patterns;
        for (const std::string& extension : filter.extensions) {
            if (!patterns.empty()) patterns += L';';
            // The system matches names in any case.
            patterns += extension == "*" ? L"*.*" : L"*." + wide(extension);
        }
        out.storage.push_back(wide(filter.label));
        out.storage.push_back(patterns);
    }
    for (std::size_t i = 0; i + 1 < out.storage.size(); i += 2)
        out.specs.push_back({out.storage[i].c_str(), out.storage[i + 1].c_str()});
    return out;
}

// Options, filters and start folder common to both dialogs. A step the dialog refuses leaves
// its own choice in place, so none of them stops the dialog from showing.
void prepare(IFileDialog& dialog, const std::vector<FileFilter>& filters,
             const std::optional<fs::path>& start_folder, FILEOPENDIALOGOPTIONS extra,
             const FilterSpecs& specs) {
    FILEOPENDIALOGOPTIONS options = 0;
    (void)dialog.GetOptions(&options);
    // Only real files; and the working folder stays as it was, since relative paths given on the
    // command line are read against it.
    (void)dialog.SetOptions(options | extra | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR);
    if (!specs.specs.empty()) {
        (void)dialog.SetFileTypes(static_cast<UINT>(specs.specs.size()), specs.specs.data());
        (void)dialog.SetFileTypeIndex(1);
    }
    // A name typed without an extension gets the first filter's.
    if (!filters.empty() && !filters.front().extensions.empty() &&
        filters.front().extensions.front() != "*")
        (void)dialog.SetDefaultExtension(wide(filters.front().extensions.front()).c_str());
    if (start_folder) {
        ComPtr<IShellItem> folder;
        if (SUCCEEDED(::SHCreateItemFromParsingName(start_folder->c_str(), nullptr,
                                                    IID_PPV_ARGS(&folder))))
            (void)dialog.SetFolder(folder.Get());
    }
}

// Shows the dialog and gives the chosen file, or none when it was cancelled or failed.
std::optional<fs::path> show(IFileDialog& dialog, HWND owner) {
    if (FAILED(dialog.Show(owner))) return std::nullopt; // cancelled: ERROR_CANCELLED
    ComPtr<IShellItem> result;
    if (FAILED(dialog.GetResult(&result))) return std::nullopt;
    PWSTR name = nullptr;
    if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &name)) || !name) return std::nullopt;
    fs::path chosen(name);
    ::CoTaskMemFree(name);
    return chosen;
}

class Dialogs final : public platform::Dialogs {
  public:
    explicit Dialogs(std::function<HWND()> owner) : owner_(std::move(owner)) {}

    std::optional<std::string> message(const MessageBox& box) override {
        HWND owner = box.owned ? owner_() : nullptr;
        if (const StandardSet* set = standard_set(box.buttons))
            return message_box(owner, box, *set);
        return task_dialog(owner, box);
    }

    std::optional<fs::path> save_file(const SaveDialog& d) override {
        ComPtr<IFileSaveDialog> dialog;
        if (FAILED(::CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_PPV_ARGS(&dialog))))
            return std::nullopt;
        const FilterSpecs specs = filter_specs(d.filters);
        prepare(*dialog.Get(), d.filters, d.start_folder, FOS_OVERWRITEPROMPT | FOS_PATHMUSTEXIST,
                specs);
        if (!d.proposed_name.empty()) (void)dialog->SetFileName(wide(d.proposed_name).c_str());
        return show(*dialog.Get(), d.owned ? owner_() : nullptr);
    }

    std::optional<fs::path> open_file(const OpenDialog& d) override {
        ComPtr<IFileOpenDialog> dialog;
        if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_PPV_ARGS(&dialog))))
            return std::nullopt;
        const FilterSpecs specs = filter_specs(d.filters);
        prepare(*dialog.Get(), d.filters, d.start_folder, FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST,
                specs);
        return show(*dialog.Get(), d.owned ? owner_() : nullptr);
    }

  private:
    std::function<HWND()> owner_;
};

} // namespace

std::unique_ptr<platform::Dialogs> make_dialogs(std::function<HWND()> owner) {
    return std::make_unique<Dialogs>(std::move(owner));
}

} // namespace platform::win32
