// The update-library test doubles, loaded the way the program loads the real library: by full
// path, functions found by name and called with the C calling convention.

#include "support.h"

#include "platform/platform.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

using SetText = void(__cdecl*)(const char*);
using SetKey = int(__cdecl*)(const char*);
using SetDetails = void(__cdecl*)(const wchar_t*, const wchar_t*, const wchar_t*);
using SetWide = void(__cdecl*)(const wchar_t*);
using SetInt = void(__cdecl*)(int);
using Calls = const char*(__cdecl*)();

// The variant is a folder name under sparkle beside the test program, so each double keeps the
// file name of the real library. A failed load gives null, which callers must rule out before they
// use the result.
std::unique_ptr<platform::Library> load(const char* variant) {
    return platform::native_system().load_library(wintest::bin() / "sparkle" / variant /
                                                  "WinSparkle.dll");
}

// The cast is unchecked: F has to match the export's real signature and calling convention. A
// missing export comes back as null, so test the result before calling it.
template <class F> F symbol(platform::Library& library, const char* name) {
    return reinterpret_cast<F>(library.symbol(name));
}

TEST(SparkleDoubles, record_each_call_with_its_arguments_in_order) {
    auto library = load("full");
    ASSERT_NE(library, nullptr);
    auto key = symbol<SetKey>(*library, "win_sparkle_set_eddsa_public_key");
    auto details = symbol<SetDetails>(*library, "win_sparkle_set_app_details");
    auto interval = symbol<SetInt>(*library, "win_sparkle_set_update_check_interval");
    auto calls = symbol<Calls>(*library, "sparkle_double_calls");
    ASSERT_TRUE(key && details && interval && calls);
    // The library is loaded once per process; another test may have called it already.
    const std::string before = calls();
    EXPECT_EQ(key("k3y="), 1);
    details(L"Orrindale", L"Quenvale", L"");
    interval(86400);
    // Each call adds one line, with the texts of set_app_details joined by bars. The empty third
    // text leaves a bar right before the line end. Comparing with the earlier record plus exactly
    // three lines also shows that the calls logged nothing else.
    EXPECT_EQ(calls(), before + "set_eddsa_public_key k3y=\n"
                                "set_app_details Orrindale|Quenvale|\n"
                                "set_update_check_interval 86400\n");
}

TEST(SparkleDoubles, differ_only_in_the_interval_function_and_the_keys_answer) {
    const char* configuration[] = {
        "win_sparkle_set_appcast_url",
        "win_sparkle_set_eddsa_public_key",
        "win_sparkle_set_registry_path",
        "win_sparkle_set_app_details",
        "win_sparkle_set_app_build_version",
        "win_sparkle_set_automatic_check_for_updates",
        "win_sparkle_set_can_shutdown_callback",
        "win_sparkle_set_shutdown_request_callback",
        "win_sparkle_init",
        "win_sparkle_check_update_with_ui",
    };
    struct Case {
        const char* variant;
        bool has_interval;
        int key_answer;
    };
    // The full double is the reference. Each of the other two departs from it in one point:
    // no_interval lacks the export, and refuses_key answers 0 instead of 1.
    for (const Case& c :
         {Case{"full", true, 1}, Case{"no_interval", false, 1}, Case{"refuses_key", true, 0}}) {
        SCOPED_TRACE(c.variant);
        auto library = load(c.variant);
        ASSERT_NE(library, nullptr);
        for (const char* name : configuration)
            EXPECT_NE(library->symbol(name), nullptr) << name;
        EXPECT_EQ(library->symbol("win_sparkle_set_update_check_interval") != nullptr,
                  c.has_interval);
        // For the full double this call also lengthens the record that the first test reads, so
        // that test must keep comparing against its own starting point.
        EXPECT_EQ(symbol<SetKey>(*library, "win_sparkle_set_eddsa_public_key")("k"), c.key_answer);
    }
}

} // namespace
