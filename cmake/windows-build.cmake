# The Windows build, cross-compiled with cmake/mingw-w64.cmake: the OS layer
# and the parts of `common` that need no library beyond the standard one and
# nlohmann-json, with their tests, which run under Wine. Debian ships OpenSSL,
# Boost.URL, GTK and WebKitGTK for Linux only, so what needs them is left out.

# GoogleTest from Debian's source package, built here for the target.
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# nlohmann-json is header-only: its folder alone, without the rest of the
# build machine's /usr/include.
set(QM_JSON_INCLUDE ${CMAKE_BINARY_DIR}/json-include)
file(MAKE_DIRECTORY ${QM_JSON_INCLUDE})
file(CREATE_LINK /usr/include/nlohmann ${QM_JSON_INCLUDE}/nlohmann SYMBOLIC)

add_compile_options(-Wall -Wextra -Werror -ffp-contract=off)
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
# Static, so that the programs need no DLL of the compiler's beside them.
add_link_options(-static)
include_directories(${CMAKE_SOURCE_DIR}/src)

set(QM_COMMON_SOURCES clock.cpp json.cpp utf8.cpp z85.cpp geometry.cpp)
list(TRANSFORM QM_COMMON_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/src/common/)
add_library(qm_common STATIC ${QM_COMMON_SOURCES})
target_include_directories(qm_common SYSTEM PUBLIC ${QM_JSON_INCLUDE})

file(GLOB QM_OS_SOURCES CONFIGURE_DEPENDS src/os/*.cpp src/os/win32/*.cpp)
add_library(qm_os STATIC ${QM_OS_SOURCES})
target_link_libraries(qm_os PUBLIC qm_common PRIVATE bcrypt shell32 ole32 advapi32 ntdll)

if(QM_BUILD_TESTS)
  enable_testing()
  # A small program of the tests' own that the process tests start as a child.
  add_executable(qm_test_child tests/os/child/test_child.cpp)
  target_link_libraries(qm_test_child PRIVATE shell32)

  set(common_tests json_test.cpp utf8_test.cpp z85_test.cpp geometry_test.cpp oneshot_test.cpp poisonable_mutex_test.cpp
      clock_test.cpp)
  list(TRANSFORM common_tests PREPEND ${CMAKE_SOURCE_DIR}/tests/common/)
  add_executable(test_common ${common_tests})
  target_link_libraries(test_common PRIVATE qm_common qm_os GTest::gtest GTest::gtest_main)

  file(GLOB os_tests CONFIGURE_DEPENDS tests/os/*.cpp)
  add_executable(test_os ${os_tests})
  target_link_libraries(test_os PRIVATE qm_os GTest::gtest GTest::gtest_main)
  target_compile_definitions(test_os PRIVATE QM_TEST_CHILD="$<TARGET_FILE_NAME:qm_test_child>")
  add_dependencies(test_os qm_test_child)

  # One Wine start per program: each start costs about a second.
  foreach(program test_common test_os)
    add_test(NAME ${program} COMMAND ${program})
    set_tests_properties(${program} PROPERTIES TIMEOUT 300 ENVIRONMENT QM_WINE_PREFIX=${CMAKE_BINARY_DIR}/wine-prefix)
  endforeach()
endif()
