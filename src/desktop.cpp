// What the desktop hands the running program: the command line of a second start, files dropped
// on the window, and the colour scheme the user prefers.

#include "app.h"
#include "documents/documents.h"
#include "startup.h"
#include "text.h"

void App::command_line(const std::vector<std::string>& args, const std::filesystem::path& folder) {
    startup::Request request = startup::read_command_line(args);
    // The other start's relative paths name files in the folder it was started in.
    if (request.document)
        open_outside(request.document->is_absolute() ? *request.document
                                                     : folder / *request.document);
    for (const std::string& argument : request.unopenable)
        notices.push_back(startup::unopenable_alert(argument));
    if (page.booted()) show_notices();
}

void App::dropped(const std::vector<std::filesystem::path>& paths) {
    // One document at a time: the first file the page can read is opened, documents and the
    // formats it imports alike, as the Open and Import commands would.
    for (const auto& path : paths) {
        const std::string extension = text::ascii_lower(text::extension(text::file_name(path)));
        for (const std::string& known : documents::all_extensions()) {
            if (extension == known) {
                open_outside(path);
                return;
            }
        }
    }
    if (paths.empty()) return;
    const std::string name = text::file_name(paths.front());
    alert("Quenvale can't open “" + name + "”",
          "It is neither a Quenvale document nor a model of a kind Quenvale imports.");
}

void App::show_notices() {
    auto waiting = std::move(notices);
    notices.clear();
    for (const auto& [title, text] : waiting)
        alert(title, text);
}
