// The installed package as a desktop meets it, run by deb_install_test.sh where the package is
// installed: GIO resolves a saved document's type and the program for it, the icon theme finds
// the document's icon, and the desktop's thumbnail factory (GNOME's, which runs thumbnailers in
// a sandbox that sees /usr only) draws the document's thumbnail through the package's
// thumbnailer.
#include "support/fixtures.h"

#include <gtest/gtest.h>

#define GNOME_DESKTOP_USE_UNSTABLE_API
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libgnome-desktop/gnome-desktop-thumbnail.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using thumbs::testing::document_with;
using thumbs::testing::Picture;
using thumbs::testing::png_of;

template <typename T> struct GObjectFree {
    void operator()(T* object) const { g_object_unref(object); }
};
template <typename T> using Owned = std::unique_ptr<T, GObjectFree<T>>;

struct GFreeText {
    void operator()(char* text) const { g_free(text); }
};
using Text = std::unique_ptr<char, GFreeText>;

// 256 × 128: the upper half opaque red, the lower half half-transparent blue, so that a
// thumbnail of any size shows which picture it was drawn from and that its alpha survived.
Picture two_halves() {
    Picture picture{256, 128, std::vector<std::uint8_t>(256 * 128 * 4)};
    for (std::uint32_t y = 0; y < picture.height; ++y)
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            auto* p = picture.rgba.data() + (std::size_t{y} * picture.width + x) * 4;
            const bool upper = y < picture.height / 2;
            p[0] = upper ? 255 : 0, p[1] = 0, p[2] = upper ? 0 : 255, p[3] = upper ? 255 : 128;
        }
    return picture;
}

// A document as the editor saves it, in a folder of the test's own.
class SavedDocument : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern_dir[] = "/tmp/quenvale-desktop-XXXXXX";
        ASSERT_NE(mkdtemp(pattern_dir), nullptr);
        dir = pattern_dir;
        path = dir / "Model.quenvale";
        std::ofstream(path, std::ios::binary) << document_with(png_of(two_halves()));
        uri.reset(g_filename_to_uri(path.c_str(), nullptr, nullptr));
        ASSERT_TRUE(uri);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }

    [[nodiscard]] std::string content_type() const {
        Owned<GFile> file(g_file_new_for_path(path.c_str()));
        Owned<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
        if (!info) return {};
        const char* type = g_file_info_get_content_type(info.get());
        return type ? type : "";
    }

    fs::path dir;
    fs::path path;
    Text uri;
};

TEST_F(SavedDocument, has_the_packages_type_and_opens_with_its_desktop_entry) {
    ASSERT_EQ(content_type(), "application/x-quenvale");

    Owned<GAppInfo> app(g_app_info_get_default_for_type("application/x-quenvale", FALSE));
    ASSERT_TRUE(app);
    EXPECT_STREQ(g_app_info_get_id(app.get()), "com.quenvale.Quenvale.desktop");
    EXPECT_STREQ(g_app_info_get_commandline(app.get()), "quenvale %f");
    // The entry's program is the package's: the command on PATH, leading into /usr/lib/quenvale.
    Text program(g_find_program_in_path(g_app_info_get_executable(app.get())));
    ASSERT_TRUE(program);
    EXPECT_EQ(fs::canonical(program.get()), fs::path("/usr/lib/quenvale/quenvale"));
}

TEST_F(SavedDocument, shows_the_document_icon_named_for_its_type) {
    GtkIconTheme* theme = gtk_icon_theme_new();
    for (int size : {16, 48, 256}) {
        GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, "application-x-quenvale", size,
                                                       GTK_ICON_LOOKUP_NO_SVG);
        ASSERT_NE(info, nullptr) << size;
        EXPECT_EQ(fs::path(gtk_icon_info_get_filename(info)),
                  fs::path("/usr/share/icons/hicolor") /
                      (std::to_string(size) + "x" + std::to_string(size)) / "mimetypes" /
                      "application-x-quenvale.png");
        g_object_unref(info);
    }
    g_object_unref(theme);
}

// Where no thumbnail exists yet, a file chooser or file manager shows the type's icon as the
// desktop's theme resolves it: a theme of its own (GNOME's Adwaita) is asked before hicolor for
// each of the type's icon names, so the type must name none that such a theme answers with its
// own blank page. The type's name is the one the program uses for its documents.
TEST(DocumentType, shows_the_document_icon_under_the_desktops_theme_and_is_named_so) {
    Owned<GIcon> icon(g_content_type_get_icon("application/x-quenvale"));
    ASSERT_TRUE(icon);
    for (const char* name : {"Adwaita", "hicolor"}) {
        GtkIconTheme* theme = gtk_icon_theme_new();
        gtk_icon_theme_set_custom_theme(theme, name);
        GtkIconInfo* info = gtk_icon_theme_lookup_by_gicon(theme, icon.get(), 48,
                                                           GTK_ICON_LOOKUP_NO_SVG);
        ASSERT_NE(info, nullptr) << name;
        EXPECT_EQ(fs::path(gtk_icon_info_get_filename(info)),
                  fs::path("/usr/share/icons/hicolor/48x48/mimetypes/application-x-quenvale.png"))
            << name;
        g_object_unref(info);
        g_object_unref(theme);
    }
    Text description(g_content_type_get_description("application/x-quenvale"));
    EXPECT_STREQ(description.get(), "Quenvale document");
}

TEST_F(SavedDocument, gets_its_stored_picture_as_thumbnail_from_the_desktops_factory) {
    Owned<GnomeDesktopThumbnailFactory> factory(
        gnome_desktop_thumbnail_factory_new(GNOME_DESKTOP_THUMBNAIL_SIZE_NORMAL));
    const std::string type = content_type();
    const auto mtime = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                               fs::last_write_time(path).time_since_epoch())
                                               .count());
    ASSERT_TRUE(gnome_desktop_thumbnail_factory_can_thumbnail(factory.get(), uri.get(),
                                                              type.c_str(), mtime));

    GError* error = nullptr;
    Owned<GdkPixbuf> thumbnail(gnome_desktop_thumbnail_factory_generate_thumbnail(
        factory.get(), uri.get(), type.c_str(), nullptr, &error));
    ASSERT_TRUE(thumbnail) << (error ? error->message : "no error given");

    // The normal size is 128 pixels on the longer side; the picture keeps its shape.
    ASSERT_EQ(gdk_pixbuf_get_width(thumbnail.get()), 128);
    ASSERT_EQ(gdk_pixbuf_get_height(thumbnail.get()), 64);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(thumbnail.get()));
    const guchar* pixels = gdk_pixbuf_get_pixels(thumbnail.get());
    const int stride = gdk_pixbuf_get_rowstride(thumbnail.get());
    const guchar* upper = pixels + 16 * stride + 64 * 4;
    const guchar* lower = pixels + 48 * stride + 64 * 4;
    EXPECT_EQ((std::array<int, 4>{upper[0], upper[1], upper[2], upper[3]}),
              (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ((std::array<int, 4>{lower[0], lower[1], lower[2], lower[3]}),
              (std::array<int, 4>{0, 0, 255, 128}));
}

} // namespace
