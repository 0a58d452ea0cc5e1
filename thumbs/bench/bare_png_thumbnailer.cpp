// bare-png-thumbnailer -s SIZE INPUT.png OUTPUT: the yardstick for the document thumbnailer.
// It does only what any PNG thumbnailer does with gdk-pixbuf (load the file, scale it, save a
// PNG), so the difference to the document thumbnailer is the cost of reaching the picture.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
    if (argc != 5 || std::string_view(argv[1]) != "-s") {
        std::fputs("usage: bare-png-thumbnailer -s SIZE INPUT OUTPUT\n", stderr);
        return 2;
    }
    const int size = std::clamp(std::atoi(argv[2]), 16, 1024);
    GError* error = nullptr;
    GdkPixbuf* picture = gdk_pixbuf_new_from_file(argv[3], &error);
    if (picture == nullptr) {
        std::fprintf(stderr, "bare-png-thumbnailer: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    const int width = gdk_pixbuf_get_width(picture), height = gdk_pixbuf_get_height(picture);
    const double scale = std::min(1.0, static_cast<double>(size) / std::max(width, height));
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(
        picture, std::max(1, static_cast<int>(width * scale + 0.5)),
        std::max(1, static_cast<int>(height * scale + 0.5)), GDK_INTERP_BILINEAR);
    g_object_unref(picture);
    if (scaled == nullptr) return 1;
    const bool saved = gdk_pixbuf_save(scaled, argv[4], "png", &error, nullptr);
    g_object_unref(scaled);
    if (!saved) {
        std::fprintf(stderr, "bare-png-thumbnailer: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    return 0;
}
