// The app protocol: every request of the page's own scheme is answered by the host, a named file
// read straight into the buffer the engine takes.

#include "binding.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform::gtk::webkit {

namespace {

namespace fs = std::filesystem;

void finish_error(WebKitURISchemeRequest* request, const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The buffer a named file is read into, handed to the engine with it. A large one is mapped on
// its own and asks for huge pages: reading 64 MiB into ordinary pages took 61 ms here, most of it
// the faults of 16,384 fresh pages, and 15 ms into huge ones.
constexpr std::size_t huge_from = std::size_t{4} << 20;

struct Mapped {
    void* start;
    std::size_t length;
};

char* file_buffer(std::size_t size, GDestroyNotify& release, gpointer& owner) {
    if (size >= huge_from) {
        auto mapped = std::make_unique<Mapped>(Mapped{nullptr, size});
        mapped->start =
            ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped->start != MAP_FAILED) {
            // Only a request: without huge pages the buffer is an ordinary one.
            static_cast<void>(::madvise(mapped->start, size, MADV_HUGEPAGE));
            release = [](gpointer data) noexcept {
                auto* held = static_cast<Mapped*>(data);
                ::munmap(held->start, held->length);
                delete held;
            };
            owner = mapped.get();
            return static_cast<char*>(mapped.release()->start);
        }
    }
    auto* bytes = static_cast<char*>(g_try_malloc(size == 0 ? 1 : size));
    owner = bytes;
    release = g_free;
    return bytes;
}

// A named file's bytes read straight into the buffer the engine then takes: no zero-filled
// buffer of ours and no copy on the way. Null when the file cannot be read after all (it went
// away since it was checked).
GBytes* file_bytes(const fs::path& path) {
    // A named pipe or a device put in the file's place since it was checked is neither waited
    // for nor read: the open does not block, and only a regular file is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        ::close(fd);
        return nullptr;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    GDestroyNotify release = nullptr;
    gpointer owner = nullptr;
    char* bytes = file_buffer(size, release, owner);
    std::size_t done = 0;
    bool failed = bytes == nullptr;
    while (!failed && done < size) {
        const ssize_t n = ::read(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            failed = true;
        } else if (n == 0) {
            break; // the file shrank since its size was taken: what is there is its body
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    // A descriptor only read from: a failing close changes nothing that was read.
    static_cast<void>(::close(fd));
    if (failed) {
        if (owner) release(owner);
        return nullptr;
    }
    return g_bytes_new_with_free_func(bytes, done, release, owner);
}

// The stream the engine reads the body from, with its length; null when a named file could not
// be read.
GInputStream* body_stream(Response& response, gint64& length) {
    GBytes* bytes = nullptr;
    if (response.body_file) {
        bytes = file_bytes(*response.body_file);
        if (!bytes) return nullptr;
    } else {
        // The body moves into the byte buffer the engine reads from: no copy of large files.
        auto* body = new std::string(std::move(response.body));
        bytes = g_bytes_new_with_free_func(
            body->data(), body->size(),
            [](gpointer p) noexcept { delete static_cast<std::string*>(p); }, body);
    }
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    length = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);
    return stream;
}

// False, with the request left unanswered, when the answer names a file that cannot be read
// (a read answer is always given).
bool finish_with(WebKitURISchemeRequest* request, Response response) {
    gint64 length = -1;
    GInputStream* stream = body_stream(response, length);
    if (!stream) return false;

    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, length);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response.headers) {
        soup_message_headers_append(headers, name.c_str(), value.c_str());
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(answer, value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer, headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    return true;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) noexcept {
    try {
        Hooks& hooks = hooks_of(data);
        const std::string url = text_or_empty(webkit_uri_scheme_request_get_uri(request));
        if (hooks.config.protocol_by_file &&
            finish_with(request, hooks.config.protocol_by_file(url)))
            return;
        // A named file that could not be read: the read answer says what the page gets instead.
        finish_with(request, hooks.config.protocol(url));
    } catch (const std::exception& e) {
        // Out of memory while reading a file: the request still gets an answer, as an error.
        finish_error(request, e.what());
    }
}

} // namespace

void serve_protocol(WebKitWebContext* context, const HooksRef& hooks) {
    webkit_web_context_register_uri_scheme(context, "quenvale", on_scheme_request, hold(hooks),
                                           release);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "quenvale");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "quenvale");
}

} // namespace platform::gtk::webkit
