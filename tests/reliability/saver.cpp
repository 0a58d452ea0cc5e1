// A program that does nothing but save: it writes one of two contents over the target through
// the host's own replace step, alternating, until it is killed. The crash test starts it, kills
// it at random moments and looks at what is left on disk.
//
// Usage: reliability_saver TARGET SIZE
// Writes one byte to its standard output after each completed save, so the test knows that
// saves are under way before it picks a moment to kill.

#include "platform/native.h"

#include "contents.h"
#include "documents/documents.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s TARGET SIZE\n", argv[0]);
        return 2;
    }
    const std::filesystem::path target = argv[1];
    const std::size_t size = std::strtoul(argv[2], nullptr, 10);
    platform::ScopedSystem native(platform::native_system());
    const std::string contents[2] = {reliability::content(0, size), reliability::content(1, size)};
    for (unsigned long round = 0;; ++round) {
        if (auto written = documents::replace_file(target, contents[round % 2]); !written) {
            std::fprintf(stderr, "save failed: %s\n", written.error().c_str());
            return 1;
        }
        const char tick = '.';
        // The test may have stopped reading; a failed tick changes nothing about the saves.
        if (::write(STDOUT_FILENO, &tick, 1) < 0) continue;
    }
}
