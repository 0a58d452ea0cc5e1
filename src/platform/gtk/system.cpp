// System services on Linux: XDG folders, the desktop's colour scheme, processes, libraries,
// random bytes and the atomic replace step.

#include "../native.h"
#include "scheme.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

std::string errno_text(int code) {
    return std::strerror(code);
}

class DlLibrary final : public Library {
  public:
    explicit DlLibrary(void* handle) : handle_(handle) {}
    // The library stays loaded for the life of the process, as its callbacks may still run.
    ~DlLibrary() override = default;
    void* symbol(const char* name) override { return dlsym(handle_, name); }

  private:
    void* handle_;
};

// A user folder: the XDG variable when it holds an absolute path (a relative one is ignored, as
// the XDG rules say), else the usual folder under HOME. A relative HOME is made absolute here,
// where it is read, against the current folder: every folder the host works out from it (the
// data folder, the companion's link root) must be absolute, or a path the engine reports (a
// finished download) would never match it.
std::optional<fs::path> home_based(const char* variable, const char* fallback) {
    if (const char* value = std::getenv(variable); value && *value && value[0] == '/')
        return fs::path(value);
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    std::error_code ec;
    fs::path absolute = fs::absolute(fs::path(home) / fallback, ec);
    if (ec) return std::nullopt;
    // In the form the engine gives back the paths it was handed: no "." or ".." components.
    return absolute.lexically_normal();
}

bool write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Carries the extended attributes of `from` over to the open file `to`: user attributes, and
// with the system ones the POSIX access list, which a rename would otherwise drop. Attributes of
// the security and trusted classes that this process may not set (a security label the system
// assigns by its own policy, say) are left to the system. 0, or the errno that stopped it.
int copy_attributes(const fs::path& from, int to) {
    std::vector<char> names;
    for (int attempt = 0;; ++attempt) {
        ssize_t size = ::llistxattr(from.c_str(), nullptr, 0);
        if (size < 0) return errno == ENOTSUP ? 0 : errno;
        if (size == 0) return 0;
        names.resize(static_cast<std::size_t>(size));
        size = ::llistxattr(from.c_str(), names.data(), names.size());
        if (size >= 0) {
            names.resize(static_cast<std::size_t>(size));
            break;
        }
        // The list grew between the two calls; ask again.
        if (errno != ERANGE || attempt == 4) return errno;
    }
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size();) {
        const char* name = names.data() + at;
        at += std::strlen(name) + 1;
        ssize_t size = -1;
        for (int attempt = 0; attempt < 5; ++attempt) {
            size = ::lgetxattr(from.c_str(), name, nullptr, 0);
            if (size < 0) break;
            value.resize(static_cast<std::size_t>(size));
            size = ::lgetxattr(from.c_str(), name, value.data(), value.size());
            if (size >= 0 || errno != ERANGE) break;
        }
        if (size < 0) {
            if (errno == ENODATA) continue; // removed meanwhile
            return errno;
        }
        if (::fsetxattr(to, name, value.data(), static_cast<std::size_t>(size), 0) == 0) continue;
        const int code = errno;
        const bool privileged =
            std::strncmp(name, "security.", 9) == 0 || std::strncmp(name, "trusted.", 8) == 0;
        if (privileged && (code == EPERM || code == ENOTSUP || code == EACCES)) continue;
        return code;
    }
    return 0;
}

// The process's file-creation mask, read without changing it: umask() can only be read by setting
// it, which would race with other threads creating files. The common 022 when the kernel does not
// publish it.
mode_t creation_mask() {
    int status = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (status < 0) return 022;
    char buffer[4096];
    ssize_t n = ::read(status, buffer, sizeof buffer - 1);
    ::close(status); // read-only: nothing is lost if closing fails
    if (n <= 0) return 022;
    buffer[n] = '\0';
    const char* line = std::strstr(buffer, "\nUmask:");
    if (!line) return 022;
    return static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8) & 0777);
}

// Gives the new file `fd` what the file it replaces has, then flushes it: a rename gives the new
// file the temporary file's mode and owner, while a replace on Windows keeps the replaced file's
// attributes, and a document saved private must stay private. A new document gets what the
// user's umask allows. 0, or the errno that stopped it.
int take_over(int fd, const fs::path& target) {
    mode_t mode = 0;
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) {
        // A document that may not be written is not replaced, as the replace on Windows refuses
        // a read-only file. The system's own check answers for the saving user; a file whose
        // write permission is cleared for everyone is read-only also for a user the system lets
        // write anything (root), as the read-only attribute is on Windows.
        if (!S_ISDIR(old.st_mode)) {
            if ((old.st_mode & 0222) == 0) return EACCES;
            if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return errno;
        }
        // The owner first: changing it clears set-id bits, which the mode then restores. Only a
        // privileged process may give a file away; an ordinary one can usually still keep the
        // group, and otherwise the new file is the saving user's own.
        const bool owned = ::fchown(fd, old.st_uid, old.st_gid) == 0 ||
                           ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
        (void)owned; // when neither could be carried over, the mode below still protects
        if (int code = copy_attributes(target, fd); code != 0) return code;
        mode = old.st_mode & 07777;
    } else {
        mode = 0666 & ~creation_mask();
    }
    // The mode change is flushed with the file, so the new name never appears with the private
    // temporary mode after a crash.
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0) return errno;
    return 0;
}

// Gives the unnamed file `fd` the name `temp` (created only where nothing exists). The direct
// form needs a privilege ordinary users lack; the process's own view of its descriptors does not.
bool link_unnamed(int fd, const fs::path& temp) {
    if (::linkat(fd, "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH) == 0) return true;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// Removes a temporary file of a failed step; the failure's text.
Failure unlinked(const fs::path& temp, int code) {
    ::unlink(temp.c_str()); // the target is untouched; only the temporary file has to go
    return failure(errno_text(code));
}

// Flushes the target's folder so a rename into it survives a power loss. The new file is in
// place either way; a folder that cannot be flushed only loses the guarantee for a power cut in
// the next moments, which there is no way to report.
void flush_folder(const fs::path& target) {
    fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

class LinuxSystem final : public System {
  public:
    std::optional<std::string> env(const std::string& name) override {
        const char* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    }

    fs::path temp_dir() override {
        std::error_code ec;
        fs::path dir = fs::temp_directory_path(ec);
        return ec ? fs::path("/tmp") : dir;
    }

    std::optional<fs::path> program_path() override {
        std::error_code ec;
        fs::path self = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return std::nullopt;
        return self;
    }

    std::optional<fs::path> config_home() override {
        return home_based("XDG_CONFIG_HOME", ".config");
    }
    std::optional<fs::path> data_home() override {
        return home_based("XDG_DATA_HOME", ".local/share");
    }

    std::chrono::steady_clock::time_point now() override {
        return std::chrono::steady_clock::now();
    }
    std::chrono::system_clock::time_point utc_now() override {
        return std::chrono::system_clock::now();
    }
    int process_id() override { return static_cast<int>(::getpid()); }

    bool random_bytes(std::span<std::uint8_t> out) override {
        std::size_t done = 0;
        while (done < out.size()) {
            ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    std::optional<fs::path> canonical(const fs::path& path) override {
        std::error_code ec;
        fs::path result = fs::canonical(path, ec);
        if (ec) return std::nullopt;
        return result;
    }

    Result<std::string> read_regular_file(const fs::path& path, std::size_t most) override {
        // Without O_NONBLOCK opening a named pipe waits for a writer, and a device's open may
        // wait for its line or rewind a tape; with it, the open of a regular file is the same.
        // No terminal becomes the program's own, and what the descriptor is decides, not what
        // the name was a moment before.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) return failure(errno_text(errno));
        std::string bytes;
        struct stat info {};
        int code = 0;
        if (::fstat(fd, &info) != 0) {
            code = errno;
        } else if (!S_ISREG(info.st_mode)) {
            ::close(fd); // only opened: nothing to lose
            return failure("not a regular file");
        } else if (most > 0) {
            bytes.resize(std::min(most, static_cast<std::size_t>(std::max<off_t>(info.st_size, 0))));
            std::size_t done = 0;
            for (;;) {
                if (done == bytes.size()) {
                    // The file may have grown since its size was taken.
                    if (bytes.size() == most) break;
                    bytes.resize(std::min(most, bytes.size() + 64 * 1024));
                }
                const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    code = errno;
                    break;
                }
                if (n == 0) break;
                done += static_cast<std::size_t>(n);
            }
            bytes.resize(done);
        }
        ::close(fd); // only read: a failing close changes nothing that was read
        if (code != 0) return failure(errno_text(code));
        return bytes;
    }

    Result<void> write_flushed(const fs::path& temp, std::string_view bytes) override {
        // Private until the replace step gives it its final mode: the document's text must not
        // be readable by others for a moment when the file it replaces is not. Created only
        // where nothing exists: a file, a hard link or a symbolic link planted under the name is
        // never opened, and the failure leaves it alone (it is not ours to remove).
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return failure(errno_text(errno));
        if (!write_all(fd, bytes) || ::fsync(fd) != 0) {
            int code = errno;
            ::close(fd); // already failing; the write's own error is the one to report
            ::unlink(temp.c_str());
            return failure(errno_text(code));
        }
        if (::close(fd) != 0) {
            int code = errno;
            ::unlink(temp.c_str());
            return failure(errno_text(code));
        }
        return {};
    }

    Result<void> replace(const fs::path& temp, const fs::path& target) override {
        int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return unlinked(temp, errno);
        if (int code = take_over(fd, target); code != 0) {
            ::close(fd);
            return unlinked(temp, code);
        }
        if (::close(fd) != 0) return unlinked(temp, errno);
        if (::rename(temp.c_str(), target.c_str()) != 0) return unlinked(temp, errno);
        flush_folder(target);
        return {};
    }

    Result<void> write_replacing(const fs::path& temp, const fs::path& target,
                                 std::string_view bytes) override {
        // The new content is written to a file without a name, where the file system allows
        // it: a save that dies at any moment before the last two steps leaves nothing behind.
        // The name is given only for the rename, which cannot take a file without one.
        const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        const bool unnamed = fd >= 0;
        if (!unnamed) {
            // File systems without unnamed files (and kernels before 3.11, which take the flag
            // for a folder's open) get the named file at once.
            if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS)
                return failure(errno_text(errno));
            fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd < 0) return failure(errno_text(errno));
        }
        // Held while the file is ours to finish: the next save's clean-up leaves a locked file
        // alone, since another copy of the program may be saving the same document.
        (void)::flock(fd, LOCK_EX | LOCK_NB);
        auto fail = [&](int code) -> Result<void> {
            ::close(fd); // already failing: that error is the one to report
            return unnamed ? failure(errno_text(code)) : unlinked(temp, code);
        };
        if (!write_all(fd, bytes)) return fail(errno);
        if (int code = take_over(fd, target); code != 0) return fail(code);
        if (unnamed && !link_unnamed(fd, temp)) return fail(errno);
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            const int code = errno;
            ::close(fd);
            return unlinked(temp, code);
        }
        // The new file is in place; the descriptor was only written through, and what it wrote
        // was flushed before the rename.
        ::close(fd);
        flush_folder(target);
        return {};
    }

    void remove_leftover(const fs::path& leftover, const fs::path& document) override {
        // Only the program's own: a regular file of this user with no other name, still with the
        // private mode it was made with or the document's own mode (the last step gives it that
        // just before the rename), and not locked by a save still under way.
        struct stat info {};
        if (::lstat(leftover.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
        if (info.st_uid != ::geteuid() || info.st_nlink != 1) return;
        struct stat doc {};
        const mode_t mode = info.st_mode & 07777;
        const bool own_mode =
            mode == 0600 || (::stat(document.c_str(), &doc) == 0 && mode == (doc.st_mode & 07777));
        if (!own_mode) return;
        const int fd = ::open(leftover.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;
        struct stat opened {};
        if (::fstat(fd, &opened) == 0 && opened.st_ino == info.st_ino &&
            opened.st_dev == info.st_dev && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            (void)::unlink(leftover.c_str()); // a leftover that cannot go waits for the next save
        ::close(fd);
    }

    bool system_is_dark() override {
        // The desktop's colour-scheme preference; light where the desktop publishes none.
        return gtk::desktop_prefers_dark().value_or(false);
    }

    void set_menu_mode(bool dark) override {
        // GTK draws menus with the application's theme variant; there is no separate menu mode.
        GtkSettings* settings = gtk_settings_get_default();
        if (!settings) return;
        // Each setting reloads the theme, even to the same value: only a change is set.
        gboolean current = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &current, nullptr);
        if ((current != FALSE) == dark) return;
        g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
    }

    std::optional<fs::path> companion() override {
        gchar* found = g_find_program_in_path("vesker");
        if (!found) return std::nullopt;
        fs::path path(found);
        g_free(found);
        std::error_code ec;
        if (!fs::is_regular_file(path, ec) || ::access(path.c_str(), X_OK) != 0)
            return std::nullopt;
        return path;
    }

    bool start_process(const fs::path& program, const std::vector<std::string>& args) override {
        std::vector<gchar*> argv;
        std::string program_text = program.string();
        argv.push_back(program_text.data());
        std::vector<std::string> copies(args);
        for (auto& a : copies)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        GError* error = nullptr;
        // No shell: the arguments reach the program exactly as given. GLib reaps the child.
        gboolean ok = g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr,
                                    nullptr, nullptr, &error);
        if (error) g_error_free(error);
        return ok;
    }

    void open_url(const std::string& url) override {
        GError* error = nullptr;
        // A failure to open the browser is not reported: the dialog has already said what to do.
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error) && error)
            g_error_free(error);
    }

    void note_recent_document(const fs::path& path) override {
        // The desktop's list lives in GTK's recent manager, which needs a display; without one
        // there is no desktop to tell.
        GtkRecentManager* recent =
            gtk_settings_get_default() ? gtk_recent_manager_get_default() : nullptr;
        if (!recent) return;
        // A relative path is taken from the working folder, as the program's own opening does.
        GFile* file = g_file_new_for_path(path.c_str());
        gchar* uri = g_file_get_uri(file);
        g_object_unref(file);
        gchar mime[] = "application/x-quenvale";
        gchar app_name[] = "Quenvale";
        gchar app_exec[] = "quenvale %u";
        GtkRecentData data{};
        data.mime_type = mime;
        data.app_name = app_name;
        data.app_exec = app_exec;
        // The manager writes its file a moment later from the main loop; a refusal (a full
        // disk, say) only leaves the desktop's list as it was.
        (void)gtk_recent_manager_add_full(recent, uri, &data);
        g_free(uri);
    }

    std::unique_ptr<Library> load_library(const fs::path& path) override {
        void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return nullptr;
        return std::make_unique<DlLibrary>(handle);
    }
};

} // namespace

System& native_system() {
    static LinuxSystem system;
    return system;
}

} // namespace platform
