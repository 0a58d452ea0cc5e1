# Linux: the freedesktop thumbnailer, its tests and its benchmark.

find_package(GTest REQUIRED)

add_executable(thumbs_unit_tests tests/unit/scan_test.cpp tests/unit/parallel_test.cpp
               tests/unit/spread_test.cpp
               tests/support/fixtures.cpp)
target_include_directories(thumbs_unit_tests PRIVATE tests)
target_link_libraries(thumbs_unit_tests PRIVATE thumbs_scan GTest::gtest GTest::gtest_main)
add_test(NAME thumbs.unit COMMAND thumbs_unit_tests)
set_tests_properties(thumbs.unit PROPERTIES LABELS unit TIMEOUT 60)

find_package(PkgConfig REQUIRED)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)

add_library(thumbs_picture STATIC src/linux/picture.cpp)
target_link_libraries(thumbs_picture PUBLIC thumbs_scan PkgConfig::GDK_PIXBUF)

add_executable(quenvale-thumbnailer src/linux/main.cpp)
target_link_libraries(quenvale-thumbnailer PRIVATE thumbs_picture)
# The file manager starts the thumbnailer once for every document it shows. Binding the C++
# runtime's thousands of symbols at each start costs about two milliseconds, more than all the
# thumbnailer's own work on a small document; linked in, only the few parts it uses come along.
target_link_options(quenvale-thumbnailer PRIVATE -static-libstdc++ -static-libgcc)

install(TARGETS quenvale-thumbnailer RUNTIME DESTINATION . COMPONENT thumbs)
install(FILES data/quenvale.thumbnailer DESTINATION share/thumbnailers COMPONENT thumbs)
install(FILES data/quenvale.xml DESTINATION share/mime/packages COMPONENT thumbs)

add_executable(thumbs_e2e_tests tests/e2e/thumbnailer_test.cpp tests/support/fixtures.cpp)
target_include_directories(thumbs_e2e_tests PRIVATE tests)
target_compile_definitions(thumbs_e2e_tests PRIVATE
  THUMBNAILER="$<TARGET_FILE:quenvale-thumbnailer>")
target_link_libraries(thumbs_e2e_tests PRIVATE PkgConfig::GDK_PIXBUF GTest::gtest GTest::gtest_main)
add_dependencies(thumbs_e2e_tests quenvale-thumbnailer)
add_test(NAME thumbs.e2e COMMAND thumbs_e2e_tests)
set_tests_properties(thumbs.e2e PROPERTIES LABELS e2e TIMEOUT 120)

# Benchmarks are built with the rest but run by hand (see README.md), never as tests.
find_package(benchmark REQUIRED)
add_executable(bare-png-thumbnailer bench/bare_png_thumbnailer.cpp)
target_link_libraries(bare-png-thumbnailer PRIVATE PkgConfig::GDK_PIXBUF)
add_executable(thumbs_bench bench/bench.cpp tests/support/fixtures.cpp)
target_include_directories(thumbs_bench PRIVATE tests)
target_compile_definitions(thumbs_bench PRIVATE
  THUMBNAILER="$<TARGET_FILE:quenvale-thumbnailer>"
  BARE_THUMBNAILER="$<TARGET_FILE:bare-png-thumbnailer>")
target_link_libraries(thumbs_bench PRIVATE thumbs_scan benchmark::benchmark)
add_dependencies(thumbs_bench quenvale-thumbnailer bare-png-thumbnailer)
