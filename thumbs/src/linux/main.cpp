// quenvale-thumbnailer -s SIZE INPUT OUTPUT: the freedesktop thumbnailer for documents. It
// writes the document's stored picture, scaled to SIZE, to OUTPUT as a PNG.
//
// Exit status: 0 when the thumbnail was written, 1 when the document has no usable picture or
// it could not be read or written (no output is left behind), 2 for a malformed command line.
#include "parallel.h"
#include "picture.h"
#include "scan.h"
#include "spread.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

class FileSource final : public thumbs::Source {
  public:
    explicit FileSource(int fd) : fd_(fd) {}

    thumbs::ReadResult read(std::span<std::uint8_t> into) override {
        for (;;) {
            const ssize_t count = ::read(fd_, into.data(), into.size());
            if (count >= 0) return {true, static_cast<std::size_t>(count)};
            if (errno != EINTR) return {false, 0};
        }
    }

  private:
    int fd_;
};

// A mapped document that another program cuts short while it is scanned raises SIGBUS when the
// scan touches a page past the new end. Nothing has been written by then, so the thumbnailer
// ends as for a document it cannot read.
void on_bus_error(int) {
    static constexpr char message[] = "quenvale-thumbnailer: the document changed while read\n";
    // Nothing is left to do about a message that could not be written: the status says it all.
    if (::write(2, message, sizeof message - 1) < 0) ::_exit(1);
    ::_exit(1);
}

// How far back from the end the picture stored last is looked for.
constexpr std::size_t guess_reach = std::size_t{4} << 20;

// The Base64 text of the last PNG data URL that begins within guess_reach of the document's
// end, wherever it stands in the document's structure.
std::optional<std::span<const std::uint8_t>>
last_picture_text(std::span<const std::uint8_t> document) {
    static constexpr std::string_view prefix = "\"data:image/png;base64,";
    const std::uint8_t* const data = document.data();
    const std::size_t floor = document.size() > guess_reach ? document.size() - guess_reach : 0;
    for (std::size_t end = document.size(); end > floor;) {
        const void* found = ::memrchr(data + floor, ',', end - floor);
        if (found == nullptr) return std::nullopt;
        const auto comma = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - data);
        if (comma + 1 >= prefix.size() &&
            std::memcmp(data + comma + 1 - prefix.size(), prefix.data(), prefix.size()) == 0) {
            const std::size_t start = comma + 1;
            const void* quote = std::memchr(data + start, '"', document.size() - start);
            if (quote == nullptr) return std::nullopt;
            return document.subspan(
                start,
                static_cast<std::size_t>(static_cast<const std::uint8_t*>(quote) - data) - start);
        }
        end = comma;
    }
    return std::nullopt;
}

// The thumbnail of the picture stored last, made while the search decides which picture is the
// document's: editors write the member last, so this is usually the one. It counts only when
// the search found the very same picture bytes.
struct Guess {
    std::vector<std::uint8_t> png;
    thumbs::Encoded encoded;
};

std::optional<Guess> guess_from_the_end(std::span<const std::uint8_t> document, std::uint32_t cx) {
    const auto text = last_picture_text(document);
    if (!text) return std::nullopt;
    auto png = thumbs::base64(*text);
    if (!png) return std::nullopt;
    thumbs::Encoded encoded = thumbs::encode_thumbnail(*png, cx);
    return Guess{std::move(*png), std::move(encoded)};
}

// The thumbnail of the document's stored picture, or nullopt when it has none. A regular file is
// mapped and searched in place, as far as the reading loop would read it, by several threads when
// it is large, while another makes the thumbnail of the picture stored last; anything that
// cannot be mapped (a pipe, an empty file) is read.
std::optional<thumbs::Encoded> thumbnail_of(int fd, std::uint32_t cx) {
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
        const std::size_t length = std::min(static_cast<std::size_t>(info.st_size),
                                            thumbs::buffer_limit + thumbs::read_size);
        void* mapped = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            const std::span<const std::uint8_t> document{static_cast<const std::uint8_t*>(mapped),
                                                         length};
            struct sigaction bus {
            }, previous{};
            bus.sa_handler = on_bus_error;
            sigemptyset(&bus.sa_mask);
            sigaction(SIGBUS, &bus, &previous);
            // A large document is searched on threads of its own while this thread makes the
            // picture, the longer task: this thread then finds the search done instead of
            // sleeping until the picture is, and waking it cost a tenth of a millisecond here.
            thumbs::Outcome outcome;
            std::exception_ptr failed;
            thumbs::SpreadThread searcher;
            if (length >= thumbs::parallel_threshold) {
                try {
                    searcher = thumbs::SpreadThread([&]() noexcept {
                        try {
                            outcome = thumbs::find_in_document_parallel(document);
                        } catch (...) {
                            failed = std::current_exception();
                        }
                    });
                } catch (const std::system_error&) {
                    // No thread: the search runs here, and the picture is made once it decided.
                }
            }
            std::optional<Guess> guess;
            if (searcher.joinable()) {
                try {
                    guess = guess_from_the_end(document, cx);
                } catch (...) {
                    guess.reset(); // no guess; the search's picture is made afterwards
                }
                searcher.join();
                if (failed) std::rethrow_exception(failed);
            } else {
                outcome = thumbs::find_in_document_parallel(document);
            }
            sigaction(SIGBUS, &previous, nullptr);
            // The mapping is left to the end of the process, which follows soon: unmapping a
            // large document page by page, with the address translations of every processor
            // that ran the search's threads to flush, took the kernel over a millisecond, and
            // the end of the process drops it whole. Nothing reads the mapping after this.
            if (outcome.status != thumbs::Status::found) return std::nullopt;
            if (guess && guess->png == outcome.png) return std::move(guess->encoded);
            return thumbs::encode_thumbnail(outcome.png, cx);
        }
    }
    FileSource source(fd);
    const thumbs::Outcome outcome = thumbs::read_and_find(source);
    if (outcome.status != thumbs::Status::found) return std::nullopt;
    return thumbs::encode_thumbnail(outcome.png, cx);
}

std::optional<std::uint32_t> parse_size(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

int usage() {
    std::fputs("usage: quenvale-thumbnailer -s SIZE INPUT OUTPUT\n", stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 || std::string_view(argv[1]) != "-s") return usage();
    const auto size = parse_size(argv[2]);
    if (!size) return usage();

    // Only a regular file is a document. A named pipe would hold the open until a writer came,
    // and its reads until the writer wrote: the open does not wait, and what it opened decides.
    const int fd = ::open(argv[3], O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "quenvale-thumbnailer: %s: %s\n", argv[3], std::strerror(errno));
        return 1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        static_cast<void>(::close(fd)); // only opened
        std::fprintf(stderr, "quenvale-thumbnailer: %s: not a regular file\n", argv[3]);
        return 1;
    }
    const std::optional<thumbs::Encoded> thumbnail = thumbnail_of(fd, *size);
    // The file was only read; a failing close cannot change what was read.
    static_cast<void>(::close(fd));
    if (!thumbnail) {
        std::fprintf(stderr, "quenvale-thumbnailer: %s: no thumbnail\n", argv[3]);
        return 1;
    }
    switch (thumbs::write_encoded(*thumbnail, argv[4])) {
    case thumbs::Written::ok:
        return 0;
    case thumbs::Written::bad_picture:
        std::fprintf(stderr, "quenvale-thumbnailer: %s: unusable thumbnail\n", argv[3]);
        return 1;
    case thumbs::Written::write_failed:
        std::fprintf(stderr, "quenvale-thumbnailer: %s: cannot write\n", argv[4]);
        return 1;
    }
    return 1;
}
