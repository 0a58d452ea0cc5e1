// Message boxes and the native file dialogs.

#include "parts.h"

#include <algorithm>
#include <cstdio>

namespace platform::gtk {

namespace {

// Button labels are shown as given: GTK would take a "_" for a mnemonic mark.
std::string literal(const std::string& label) {
    std::string out;
    for (char c : label) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

GtkMessageType message_type(Level level) {
    switch (level) {
    case Level::info:
        return GTK_MESSAGE_INFO;
    case Level::warning:
        return GTK_MESSAGE_WARNING;
    case Level::error:
        return GTK_MESSAGE_ERROR;
    }
    return GTK_MESSAGE_OTHER;
}

// What a GTK message box says: its headline as the primary text, in bold, and the explanation
// under it. A box titled with the program's name has its headline as the text's first paragraph.
struct Wording {
    std::string primary, secondary;
};

Wording wording(const MessageBox& box) {
    if (box.title != program_name) return {box.title, box.text};
    const std::size_t end = box.text.find("\n\n");
    if (end == std::string::npos) return {box.text, ""};
    return {box.text.substr(0, end), box.text.substr(end + 2)};
}

bool is_destructive(const MessageBox& box, const std::string& label) {
    return std::find(box.destructive.begin(), box.destructive.end(), label) !=
           box.destructive.end();
}

// The desktop's order of a box's buttons, left to right: Cancel first, the affirmative answer
// (the core's default) last, the others between them in the core's order. An answer that
// throws work away is never the default; Cancel is then.
struct Layout {
    std::vector<std::size_t> order; // indices into the box's buttons
    std::optional<std::size_t> default_button, cancel;
};

Layout layout_of(const MessageBox& box) {
    Layout layout;
    for (std::size_t i = 0; i < box.buttons.size(); ++i)
        if (!box.cancel.empty() && box.buttons[i] == box.cancel && !layout.cancel) layout.cancel = i;
    std::optional<std::size_t> affirmative;
    if (!box.buttons.empty() && layout.cancel != 0 && !is_destructive(box, box.buttons[0]))
        affirmative = 0;
    if (layout.cancel) layout.order.push_back(*layout.cancel);
    for (std::size_t i = 0; i < box.buttons.size(); ++i)
        if (i != layout.cancel && i != affirmative) layout.order.push_back(i);
    if (affirmative) layout.order.push_back(*affirmative);
    layout.default_button = affirmative ? affirmative : layout.cancel;
    return layout;
}

// "*.quenvale" matched in any case: GTK 3 patterns are case-sensitive, so every letter becomes
// a bracket of both cases ("*.[qQ][uU]…").
std::string any_case_pattern(const std::string& extension) {
    if (extension == "*") return "*";
    std::string pattern = "*.";
    for (char c : extension) {
        char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
        if (lower != upper) {
            pattern += '[';
            pattern += lower;
            pattern += upper;
            pattern += ']';
        } else if (c == '[' || c == ']' || c == '*' || c == '?' || c == '\\') {
            pattern += '\\';
            pattern += c;
        } else {
            pattern += c;
        }
    }
    return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const FileFilter& f : filters)
        gtk_file_chooser_add_filter(chooser, file_filter(f)); // takes the floating reference
}

std::optional<fs::path> run_chooser(GtkFileChooserNative* native) {
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(native));
    std::optional<fs::path> chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
            chosen = fs::path(name);
            g_free(name);
        }
    }
    g_object_unref(native);
    return chosen;
}

fs::path documents_folder() {
    if (const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS)) return fs::path(dir);
    return fs::path(g_get_home_dir());
}

class Dialogs final : public platform::Dialogs {
  public:
    explicit Dialogs(bool display) : display_(display) {}

    std::optional<std::string> message(const MessageBox& box) override {
        if (!display_) {
            // Without a display no box can show; the terminal is the only place left to say it.
            std::fprintf(stderr, "%s: %s\n", box.title.c_str(), box.text.c_str());
            return std::nullopt;
        }
        const Wording words = wording(box);
        GtkWindow* owner = box.owned ? main_window() : nullptr;
        GtkWidget* dialog = gtk_message_dialog_new(owner, GTK_DIALOG_MODAL, message_type(box.level),
                                                   GTK_BUTTONS_NONE, "%s", words.primary.c_str());
        if (!words.secondary.empty())
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                     words.secondary.c_str());
        // The headline is in the box; a title would only say it again (an alert has none).
        gtk_window_set_title(GTK_WINDOW(dialog), "");
        const Layout layout = layout_of(box);
        for (std::size_t i : layout.order) {
            GtkWidget* button = gtk_dialog_add_button(
                GTK_DIALOG(dialog), literal(box.buttons[i]).c_str(), static_cast<gint>(i));
            GtkStyleContext* style = gtk_widget_get_style_context(button);
            if (is_destructive(box, box.buttons[i]))
                gtk_style_context_add_class(style, GTK_STYLE_CLASS_DESTRUCTIVE_ACTION);
            else if (layout.default_button == i && box.buttons[i] != box.cancel)
                gtk_style_context_add_class(style, GTK_STYLE_CLASS_SUGGESTED_ACTION);
        }
        if (layout.default_button)
            gtk_dialog_set_default_response(GTK_DIALOG(dialog),
                                            static_cast<gint>(*layout.default_button));
        // Held across the run: the box may be destroyed under it (with its owner, say), and is
        // then answered as closed.
        g_object_ref(dialog);
        gint response = gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        g_object_unref(dialog);
        // Closing the box (Escape, the window's close button) gives a negative response: the
        // box's Cancel, where it has one.
        if (response < 0 || static_cast<std::size_t>(response) >= box.buttons.size()) {
            if (layout.cancel) return box.buttons[*layout.cancel];
            return std::nullopt;
        }
        return box.buttons[static_cast<std::size_t>(response)];
    }

    void about(const AboutBox& box) override {
        if (!display_) {
            platform::Dialogs::about(box);
            return;
        }
        GtkWidget* dialog = gtk_about_dialog_new();
        GtkAboutDialog* about = GTK_ABOUT_DIALOG(dialog);
        gtk_window_set_transient_for(GTK_WINDOW(dialog), main_window());
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        gtk_window_set_title(GTK_WINDOW(dialog), ("About " + box.name).c_str());
        gtk_about_dialog_set_program_name(about, box.name.c_str());
        gtk_about_dialog_set_version(about, box.version.c_str());
        // The address is a link: GTK opens it in the user's browser when it is clicked.
        gtk_about_dialog_set_website(about, box.web_address.c_str());
        gtk_about_dialog_set_website_label(about, box.web_address.c_str());
        GtkIconTheme* theme = gtk_icon_theme_get_default();
        // Without the icon GTK would draw a "missing image" sign: no logo is better.
        if (theme && gtk_icon_theme_has_icon(theme, program_icon))
            gtk_about_dialog_set_logo_icon_name(about, program_icon);
        g_object_ref(dialog);
        (void)gtk_dialog_run(GTK_DIALOG(dialog)); // only closes: any answer is the same
        gtk_widget_destroy(dialog);
        g_object_unref(dialog);
    }

    std::optional<fs::path> save_file(const SaveDialog& d) override {
        if (!display_) return std::nullopt;
        const std::string title = d.title.empty() ? "Save As" : d.title;
        GtkFileChooserNative* native =
            gtk_file_chooser_native_new(title.c_str(), d.owned ? main_window() : nullptr,
                                        GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        add_filters(chooser, d.filters);
        // Without a folder of the caller's, the chooser would start in the program's working
        // folder; users keep their files in their documents folder. A folder that is missing
        // leaves GTK's own choice (the call only fails for such a folder).
        const fs::path folder = d.start_folder.value_or(documents_folder());
        (void)gtk_file_chooser_set_current_folder(chooser, folder.c_str());
        if (!d.proposed_name.empty())
            gtk_file_chooser_set_current_name(chooser, d.proposed_name.c_str());
        return run_chooser(native);
    }

    std::optional<fs::path> open_file(const OpenDialog& d) override {
        if (!display_) return std::nullopt;
        GtkFileChooserNative* native =
            gtk_file_chooser_native_new("Open", d.owned ? main_window() : nullptr,
                                        GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
        add_filters(chooser, d.filters);
        if (d.start_folder)
            (void)gtk_file_chooser_set_current_folder(chooser, d.start_folder->c_str());
        return run_chooser(native);
    }

  private:
    bool display_;
};

} // namespace

GtkFileFilter* file_filter(const FileFilter& f) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.label.c_str());
    for (const std::string& ext : f.extensions)
        gtk_file_filter_add_pattern(filter, any_case_pattern(ext).c_str());
    return filter;
}

std::unique_ptr<platform::Dialogs> make_dialogs(bool display) {
    return std::make_unique<Dialogs>(display);
}

} // namespace platform::gtk
