// Feeds arbitrary request paths to the app protocol. Nothing outside the app folder may ever be
// served: a canary file beside the folder must never appear in an answer.

#include "support/fakes.h"

#include "files.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

namespace {

constexpr const char* canary = "CANARY-7f3a9c1e-never-served";

struct Tree {
    // A path under "/__open/" asks the clock; the fuzzer has no test main to put a system in place.
    platform::ScopedSystem native{platform::native_system()};
    fakes::TempDir dir;
    std::filesystem::path root = dir / "app";
    documents::Shared shared;
    Tree() {
        std::filesystem::create_directories(root / "assets");
        std::ofstream(root / "quenvale3d.html") << "<html></html>";
        std::ofstream(root / "assets" / "a.js") << "a";
        std::ofstream(dir / "secret.txt") << canary;
        std::ofstream(dir / "app.txt") << canary;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Tree* tree = new Tree();
    std::string path(reinterpret_cast<const char*>(data), size);
    auto response = files::serve(tree->root, tree->shared, "quenvale://localhost/" + path);
    if (response.body.find(canary) != std::string::npos) __builtin_trap();
    if (response.headers.size() != 5) __builtin_trap();
    if (response.status != 200 && response.status != 403 && response.status != 404)
        __builtin_trap();
    return 0;
}
