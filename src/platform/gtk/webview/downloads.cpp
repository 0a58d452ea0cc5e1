// Downloads: where a starting download goes, decided by the host, and how it ended.

#include "binding.h"

namespace platform::gtk::webkit {

namespace {

namespace fs = std::filesystem;

constexpr const char* failed_key = "quenvale-download-failed";

fs::path download_folder() {
    if (const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) return fs::path(dir);
    return fs::path(g_get_home_dir());
}

std::string download_url(WebKitDownload* download) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    return request ? text_or_empty(webkit_uri_request_get_uri(request)) : std::string();
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) noexcept {
    Hooks& hooks = hooks_of(data);
    // Only the last component of the engine's suggestion: it names a file, never a place.
    fs::path name = fs::path(text_or_empty(suggested)).filename();
    if (name.empty() || name == "." || name == "..") name = "download";
    std::optional<fs::path> destination;
    try {
        destination =
            hooks.config.on_download_started(download_url(download), download_folder() / name);
    } catch (const std::exception&) {
        destination.reset();
    }
    if (!destination) {
        webkit_download_cancel(download);
        return TRUE;
    }
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(fs::absolute(*destination).c_str(), nullptr, &error);
    if (!uri) {
        // A path GLib cannot express as an address cannot be written to either.
        g_error_free(error);
        webkit_download_cancel(download);
        return TRUE;
    }
    // The destination was chosen by the user or by the host's own naming; an existing file there
    // has already been accepted for replacing.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void on_download_failed(WebKitDownload* download, GError*, gpointer) noexcept {
    // The engine follows every failure (cancelling included) with "finished"; remember it there.
    g_object_set_data(G_OBJECT(download), failed_key, GINT_TO_POINTER(1));
}

void on_download_finished(WebKitDownload* download, gpointer data) noexcept {
    Hooks& hooks = hooks_of(data);
    const bool ok = g_object_get_data(G_OBJECT(download), failed_key) == nullptr;
    std::optional<fs::path> path;
    if (const gchar* uri = webkit_download_get_destination(download)) {
        GError* error = nullptr;
        if (gchar* file = g_filename_from_uri(uri, nullptr, &error)) {
            path = fs::path(file);
            g_free(file);
        } else {
            g_error_free(error); // not a file address: the path is unknown
        }
    }
    try {
        hooks.config.on_download_finished(download_url(download), path, ok);
    } catch (const std::exception&) {
        // Nothing to undo: the file is on disk or it is not.
    }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) noexcept {
    const HooksRef& hooks = *static_cast<HooksRef*>(data);
    g_signal_connect_data(download, "decide-destination", G_CALLBACK(on_decide_destination),
                          hold(hooks), release_closure, GConnectFlags{});
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
    g_signal_connect_data(download, "finished", G_CALLBACK(on_download_finished), hold(hooks),
                          release_closure, GConnectFlags{});
}

} // namespace

void listen_downloads(WebKitWebContext* context, const HooksRef& hooks) {
    g_signal_connect_data(context, "download-started", G_CALLBACK(on_download_started), hold(hooks),
                          release_closure, GConnectFlags{});
}

} // namespace platform::gtk::webkit
