// The main of every test program that runs the core: like the program's own entry, it puts the
// build's system services in place before anything asks for them; a test may put its own on top.

#include "platform/native.h"

#include <gtest/gtest.h>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    platform::ScopedSystem native(platform::native_system());
    return RUN_ALL_TESTS();
}
