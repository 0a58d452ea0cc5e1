// The program: the GTK backend running the start-up steps.

#include "../../startup.h"
#include "../native.h"
#include "backend.h"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    platform::ScopedSystem native(platform::native_system());
    platform::gtk::Backend backend(
        {.extension_dir = platform::gtk::extension_dir_beside_program()});
    return startup::run(backend, args);
}
