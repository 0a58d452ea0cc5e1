/*
 * Checks how the update service loads, configures and calls its library, using a recording double
 * copied beside a fake program. Each fixture test picks a folder, installs a double or leaves it
 * out, drives a Service through start, check and shutdown, and then compares the double's log with
 * the expected call list. The log belongs to the loaded library and not to a Service, so it keeps
 * growing when several services use the same path. Shutdown requests are observed separately,
 * through the fake proxy. The stamp tests cover the conversion that supplies the build version.
 */
#include "support/fakes.h"
#include "support/files.h"

#include "build_config.h"
#include "build_stamp.h"
#include "updates.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using updates::sparkle::Service;
using updates::sparkle::Settings;

const std::string key = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
const std::string feed = "https://updates.test/quenvale/win/appcast.xml";

// The nine configuration calls for version `version`, as the test double records them.
std::vector<std::string> configuration(const std::string& version) {
    // Tests rely on these positions: the faulty-library cases compare the first 6 or 2 entries,
    // and the racing test finds the version at index 3. The build version is the stamp
    // 202611301955 split after its eighth digit.
    return {
        "win_sparkle_set_appcast_url " + feed,
        "win_sparkle_set_eddsa_public_key " + key,
        "win_sparkle_set_registry_path Software\\Quenvale\\WinSparkle",
        "win_sparkle_set_app_details Orrindale|Quenvale|" + version,
        "win_sparkle_set_app_build_version 20261130.1955",
        "win_sparkle_set_automatic_check_for_updates 1",
        "win_sparkle_set_update_check_interval 86400",
        "win_sparkle_set_can_shutdown_callback",
        "win_sparkle_set_shutdown_request_callback",
    };
}

// Takes the lines by value and appends the further arguments from left to right, leaving the
// caller's list untouched.
template <typename... More>
std::vector<std::string> joined(std::vector<std::string> lines, More... more) {
    (lines.push_back(more), ...);
    return lines;
}

TEST(FeedVersion, splits_a_twelve_digit_stamp_and_refuses_anything_else) {
    struct Case {
        std::string stamp;
        std::optional<std::string> version;
    };
    // Several refused stamps are exactly twelve bytes long, such as the one with a leading space
    // and the one with the two-byte digit, so a length check alone would accept them. Twelve zeros
    // pass: the digits are not checked as a calendar date.
    const Case cases[] = {
        {"202611301955", "20261130.1955"},
        {"000000000000", "00000000.0000"},
        {"2026113019a5", std::nullopt},
        {"20261130195", std::nullopt},
        {"2026113019551", std::nullopt},
        {"", std::nullopt},
        {" 20261130195", std::nullopt},
        {"2026-1130195", std::nullopt},
        {"\xD9\xA2"
         "0261130195",
         std::nullopt}, // an Arabic-Indic digit two
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stamp);
        EXPECT_EQ(updates::feed_version(c.stamp), c.version);
    }
}

TEST(FeedVersion, this_build_has_a_valid_stamp) {
    EXPECT_TRUE(updates::feed_version(build::build_stamp)) << build::build_stamp;
}

// A program folder of its own, with the update library double beside the fake program.
class UpdateService : public ::testing::Test {
  protected:
    // The members are initialised before this body runs, so dir and system are ready for
    // use_folder.
    UpdateService() { use_folder("program"); }
    // A library is loaded once per path in a process, so each library gets a folder of its own.
    void use_folder(const std::string& name) {
        folder = dir / name;
        fs::create_directories(folder);
        // The service is expected to find its library beside this path, which is why folder and
        // program change together.
        system.program = folder / "quenvale";
    }
    fs::path library() const { return folder / build::update_library; }
    // copy_file throws if the target exists, so a folder takes one install; call use_folder before
    // installing another double.
    void install(const char* built) { fs::copy_file(built, library()); }
    // What the double has recorded so far, one call a line.
    std::vector<std::string> log() {
        // Loading the same path again reaches the library the service is using, and so the same
        // record. If the service never loaded it, this call does, and the record is empty.
        auto lib = platform::native_system().load_library(library());
        if (!lib) return {"(no library)"};
        auto read = reinterpret_cast<const char* (*)()>(lib->symbol("sparkle_double_log"));
        std::vector<std::string> lines;
        std::string all = read();
        // Takes the text before each newline; anything after the last newline would be dropped.
        for (std::size_t start = 0, end; (end = all.find('\n', start)) != std::string::npos;
             start = end + 1)
            lines.push_back(all.substr(start, end - start));
        return lines;
    }
    template <typename T> T symbol(const char* name) {
        auto lib = platform::native_system().load_library(library());
        return lib ? reinterpret_cast<T>(lib->symbol(name)) : nullptr;
    }

    fakes::TempDir dir;
    fakes::System system;
    platform::ScopedSystem scoped{system};
    fs::path folder;
    std::shared_ptr<fakes::Proxy> proxy = std::make_shared<fakes::Proxy>();
    // The key ends in a newline, as if read from a text file. The expected call has it without
    // one, so the service must trim it.
    Settings settings{"202611301955", feed, key + "\n", build::update_library};
};

TEST_F(UpdateService, configures_the_library_in_order_then_initialises_it_once) {
    install(SPARKLE_DOUBLE_COMPLETE);
    Service service(settings);
    service.start(proxy, "1.2.3-\xCE\xB2");
    EXPECT_EQ(log(), joined(configuration("1.2.3-\xCE\xB2"), "win_sparkle_init"));

    // A second start neither reconfigures nor changes the version, and each check adds just one
    // call because the library is already initialised.
    service.start(proxy, "9.9");
    service.check();
    service.check();
    EXPECT_EQ(log(),
              joined(configuration("1.2.3-\xCE\xB2"), "win_sparkle_init",
                     "win_sparkle_check_update_with_ui", "win_sparkle_check_update_with_ui"));

    // The callbacks handed over are the process-wide ones: the library's calls carry no context.
    EXPECT_EQ(symbol<int (*)()>("sparkle_double_ask_can_shutdown")(), 1);
    EXPECT_EQ(symbol<void* (*)()>("sparkle_double_shutdown_request")(),
              reinterpret_cast<void*>(&updates::sparkle::shutdown));
}

// The first use configures the library, whichever method makes it. Here check comes first, so the
// version is still empty, and the later start cannot correct it.
TEST_F(UpdateService, a_check_before_start_configures_with_no_version_and_start_adds_nothing) {
    install(SPARKLE_DOUBLE_COMPLETE);
    Service service(settings);
    service.check();
    service.start(proxy, "1.2.3");
    EXPECT_EQ(log(),
              joined(configuration(""), "win_sparkle_init", "win_sparkle_check_update_with_ui"));
    // The later start still stores the proxy.
    service.shutdown();
    EXPECT_EQ(proxy->posted.size(), 1u);
}

TEST_F(UpdateService, a_faulty_library_stops_at_its_fault_and_the_service_stays_absent) {
    struct Case {
        const char* built;
        std::size_t calls_made;
    };
    // The first double stops the service after six calls, just before the update interval would be
    // set; the second stops it at the key, whose call is still recorded.
    const Case cases[] = {
        {SPARKLE_DOUBLE_NO_INTERVAL, 6}, // up to the automatic-check setting
        {SPARKLE_DOUBLE_REFUSES_KEY, 2}, // the feed and the refused key
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.built);
        // Named after the double, so each case loads from a path of its own and starts with an
        // empty log.
        use_folder(fs::path(c.built).filename().string());
        install(c.built);
        Service service(settings);
        service.start(proxy, "1.2.3");
        service.check();
        const auto all = configuration("1.2.3");
        EXPECT_EQ(log(), std::vector<std::string>(all.begin(), all.begin() + c.calls_made));
        // Still true after the failed setup: availability does not tell whether the library could
        // be configured.
        EXPECT_TRUE(service.available());
    }
}

TEST_F(UpdateService, without_a_key_or_a_valid_stamp_the_library_is_not_even_loaded) {
    struct Case {
        std::string stamp;
        std::string key;
        bool available;
    };
    // A blank key, even one of mere whitespace, keeps the library from being loaded but leaves the
    // service available; an invalid stamp makes it unavailable as well.
    const Case cases[] = {
        {"202611301955", "", true},  {"202611301955", " \n", true}, {"2026113019a5", key, false},
        {"20261130195", key, false}, {"2026113019550", key, false},
    };
    install(SPARKLE_DOUBLE_COMPLETE);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stamp + "/" + c.key);
        Service service({c.stamp, feed, c.key, build::update_library});
        service.start(proxy, "1.2.3");
        service.check();
        EXPECT_EQ(service.available(), c.available);
    }
    EXPECT_EQ(log(), std::vector<std::string>{});
}

// The failed load at start is remembered. The file installed afterwards makes available() true,
// because that looks at the folder again, but check still makes no calls.
TEST_F(UpdateService, a_library_missing_at_first_use_is_not_looked_for_again) {
    Service service(settings);
    EXPECT_FALSE(service.available());
    service.start(proxy, "1.2.3");
    install(SPARKLE_DOUBLE_COMPLETE);
    EXPECT_TRUE(service.available());
    service.check();
    EXPECT_EQ(log(), std::vector<std::string>{});
}

// Loading fails quietly: start and check return normally, while available() goes by the file being
// there.
TEST_F(UpdateService, a_file_that_is_no_library_counts_as_available_but_does_nothing) {
    test_files::write(library(), "not a shared object");
    Service service(settings);
    service.start(proxy, "1.2.3");
    service.check();
    EXPECT_TRUE(service.available());
}

// The early request is not kept for later: after start, one shutdown posts one Quit, not two. The
// second start does not replace the proxy.
TEST_F(UpdateService, a_shutdown_request_before_start_is_dropped_and_the_first_proxy_stays) {
    Service service(settings); // no library: shutdown requests do not depend on it
    service.shutdown();
    auto later = std::make_shared<fakes::Proxy>();
    service.start(proxy, "1.2.3");
    service.start(later, "1.2.3");
    service.shutdown();
    ASSERT_EQ(proxy->posted.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<events::Quit>(proxy->posted[0]));
    EXPECT_TRUE(later->posted.empty());
}

TEST_F(UpdateService, two_racing_threads_configure_and_initialise_exactly_once) {
    install(SPARKLE_DOUBLE_COMPLETE);
    const auto expected =
        joined(configuration("1.2.3"), "win_sparkle_init", "win_sparkle_check_update_with_ui");
    // Number of log lines already accounted for by earlier rounds.
    std::size_t seen = 0;
    // The double's log keeps growing; each round adds one service's calls.
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE(round);
        Service service(settings);
        // Both threads go once both are running. (Not std::latch: with the Windows cross
        // toolchain's library its wait can miss the wake-up and hang.)
        std::atomic<int> arrived{0};
        // Neither thread passes until both have arrived, which makes start and check overlap as
        // closely as possible.
        auto go = [&arrived] {
            arrived.fetch_add(1);
            while (arrived.load() < 2)
                std::this_thread::yield();
        };
        std::thread starter([&] {
            go();
            service.start(proxy, "1.2.3");
        });
        std::thread checker([&] {
            go();
            service.check();
        });
        // Both threads must be finished before the log is read, or a round could see part of its
        // calls.
        starter.join();
        checker.join();
        const auto lines = log();
        // Each round adds eleven lines: nine settings, one init and one check. A second
        // configuration or init would make the count too high.
        ASSERT_EQ(lines.size(), seen + expected.size());
        auto got = std::vector<std::string>(lines.begin() + seen, lines.end());
        // The version is whatever start had stored when the winner began configuring.
        EXPECT_TRUE(got[3] == expected[3] || got[3] == configuration("")[3]) << got[3];
        // The version depends on which thread won, so its slot is evened out once checked; the
        // rest must match exactly, with the check after init even when start did the configuring.
        got[3] = expected[3];
        EXPECT_EQ(got, expected);
        seen = lines.size();
    }
}

} // namespace
