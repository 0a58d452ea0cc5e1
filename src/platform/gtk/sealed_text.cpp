#include "sealed_text.h"

#include "webext/ipc_protocol.h"

#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <sys/stat.h>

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
    void* const start = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    if (start == MAP_FAILED) return std::nullopt;
    // Held before anything can throw, so that the mapping is undone whatever happens next.
    auto mapping = std::make_unique<const Mapping>(start, length);
    return SharedText(std::string_view(static_cast<const char*>(start), length),
                      std::shared_ptr<const Mapping>(std::move(mapping)));
}

} // namespace platform::gtk
