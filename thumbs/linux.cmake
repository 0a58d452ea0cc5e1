# Linux: the freedesktop thumbnailer, its tests and its benchmark.

find_package(GTest REQUIRED)

add_executable(thumbs_unit_tests tests/unit/scan_test.cpp tests/support/fixtures.cpp)
target_include_directories(thumbs_unit_tests PRIVATE tests)
target_link_libraries(thumbs_unit_tests PRIVATE thumbs_scan GTest::gtest GTest::gtest_main)
add_test(NAME thumbs.unit COMMAND thumbs_unit_tests)
set_tests_properties(thumbs.unit PROPERTIES LABELS unit TIMEOUT 60)
