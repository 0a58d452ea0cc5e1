// The command line's "file:" addresses where paths are POSIX ones: the address's path is the
// file's path.

#include "startup.h"
#include "text.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(PosixCommandLine, file_addresses_name_their_path) {
    struct Case {
        std::string uri;
        fs::path path;
    };
    const Case cases[] = {
        {"file:///home/ann/Chair.quenvale", fs::path("/home/ann/Chair.quenvale")},
        {"file://localhost/home/ann/Chair.quenvale", fs::path("/home/ann/Chair.quenvale")},
        {"FILE:///a/My%20Chair%C3%A9.quenvale", text::to_path("/a/My Chair\xC3\xA9.quenvale")},
        {"file:/a/b.quenvale", fs::path("/a/b.quenvale")},
        {"file:///a/b.quenvale?x=1#top", fs::path("/a/b.quenvale")},
        // A folder called "C:" is a folder like any other here.
        {"file:///C:/a/b.quenvale", fs::path("/C:/a/b.quenvale")},
        // Two leading slashes name the root, as one does.
        {"file:////a/b.quenvale", fs::path("//a/b.quenvale")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(startup::file_uri_path(c.uri), c.path) << c.uri;
    EXPECT_EQ(startup::read_command_line({"quenvale", "file:///m/Chair%20A.quenvale"}).document,
              fs::path("/m/Chair A.quenvale"));
}

} // namespace
