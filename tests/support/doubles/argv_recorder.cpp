// A companion stand-in: writes its arguments, each followed by a NUL byte, to the file named by
// ARGV_RECORDER_OUT, through a temporary file and a rename so that a reader sees all or nothing.

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* out = std::getenv("ARGV_RECORDER_OUT");
    if (!out) return 2;
    const std::string temp = std::string(out) + ".part";
    std::FILE* file = std::fopen(temp.c_str(), "wb");
    if (!file) return 3;
    for (int i = 1; i < argc; ++i) {
        std::fputs(argv[i], file);
        std::fputc('\0', file);
    }
    if (std::fclose(file) != 0) return 4;
    return std::rename(temp.c_str(), out) == 0 ? 0 : 5;
}
