// The app protocol and symbolic links in the app folder.

#include "support/fakes.h"
#include "support/files.h"

#include "files.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using test_files::write;

TEST(ServeLinks, a_link_is_served_only_when_it_leads_to_a_file_inside_the_app_folder) {
    fakes::TempDir dir;
    fakes::System system;
    platform::ScopedSystem scoped{system};
    // The app folder itself is reached through a link, as an installed layout may be.
    const fs::path real_root = dir / "installed" / "app";
    write(real_root / "quenvale3d.html", "page");
    write(real_root / "assets" / "logo.svg", "logo");
    write(dir / "secrets" / "key.txt", "SECRET");
    fs::create_symlink(real_root, dir / "app");
    fs::create_symlink("assets/logo.svg", real_root / "inside.svg");
    fs::create_symlink(dir / "secrets", real_root / "out");
    fs::create_symlink("../../../secrets/key.txt", real_root / "assets" / "key.txt");
    fs::create_symlink(dir / "installed" / "app-other", real_root / "sibling");
    write(dir / "installed" / "app-other" / "x.txt", "NEIGHBOUR");
    documents::Shared shared;
    struct Case {
        const char* path;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"/quenvale3d.html", 200, "page"},
        {"/inside.svg", 200, "logo"},
        {"/out/key.txt", 403, "refused"},
        {"/assets/key.txt", 403, "refused"},
        // A folder whose name begins like the app folder's is still outside it.
        {"/sibling/x.txt", 403, "refused"},
        {"/out/missing.txt", 404, "not found"},
    };
    for (const Case& c : cases) {
        for (auto bodies : {files::Bodies::read, files::Bodies::named}) {
            const auto r = files::serve(dir / "app", shared,
                                        std::string("quenvale://localhost") + c.path, bodies);
            EXPECT_EQ(r.status, c.status) << c.path;
            if (bodies == files::Bodies::read) {
                EXPECT_EQ(r.body, c.body) << c.path;
            }
        }
    }
}

} // namespace
