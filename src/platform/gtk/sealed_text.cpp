#include "sealed_text.h"

#include "webext/ipc_protocol.h"

#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::gtk {

namespace {

struct Mapping {
    void* start;
    std::size_t size;
    Mapping(void* s, std::size_t n) : start(s), size(n) {}
    ~Mapping() { munmap(start, size); }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
};

} // namespace

std::optional<SharedText> sealed_text(int fd, std::uint64_t size) {
    if (fd < 0 || size == 0) return std::nullopt;
    const int seals = fcntl(fd, F_GET_SEALS);
    if (seals < 0 || (seals & ipc::text_file_seals) != ipc::text_file_seals) return std::nullopt;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) < size)
        return std::nullopt;
    const auto length = static_cast<std::size_t>(size);
    // The text is followed by at least a page that may be read: the file's mapping goes over the
    // start of a reserved stretch a page longer, and what lies past the file's end in its last
    // page reads as zeros. A reader can then load the text in blocks where it lies.
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t reserved = (length + page - 1) / page * page + page;
    void* const start =
        mmap(nullptr, reserved, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (start == MAP_FAILED) return std::nullopt;
    // Held before anything can fail or throw, so that the stretch is undone whatever happens.
    auto mapping = std::make_unique<const Mapping>(start, reserved);
    if (mmap(start, length, PROT_READ, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED)
        return std::nullopt;
    return SharedText(std::string_view(static_cast<const char*>(start), length),
                      std::shared_ptr<const Mapping>(std::move(mapping)), reserved - length);
}

} // namespace platform::gtk
