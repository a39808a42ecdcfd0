# What keeps the five builds of the test command within a small machine's
# time: lighter flags where nothing is shipped, files compiled in batches, a
# faster linker. The program and its libraries in the plain build
# keep the flags users get.

include(CheckLinkerFlag)

# The sanitizer and fuzz builds are for finding faults. -O1 with line tables
# only compiles in about half the time of -O2 -g, and the sanitizers' reports
# keep their file, line and function names.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(QM_LINES_ONLY_DEBUG -gline-tables-only)
else()
  set(QM_LINES_ONLY_DEBUG -g1)
endif()
# Test sources: see qm_test_build below.
set(QM_TEST_OPTIMIZE -O1)
if(QM_SANITIZE OR QM_SANITIZE_THREAD OR QM_FUZZ)
  # The test sources without optimisation: under the sanitizers that compiles
  # in about 60 % of the time of -O1 and checks every access; the plain build
  # builds them at -O1, which keeps the warnings that need the optimiser.
  set(QM_TEST_OPTIMIZE -O0)
  foreach(lang C CXX)
    set(CMAKE_${lang}_FLAGS_RELWITHDEBINFO "-O1 ${QM_LINES_ONLY_DEBUG} -DNDEBUG")
  endforeach()
  # GCC 12 at -O1 with the sanitizers reports values as maybe uninitialized on
  # paths that do not exist (an empty std::optional<std::string>); the plain
  # build keeps that check.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()

# The program's libraries in batches of up to 8 files: a batch parses the
# headers its files share once. The flags stay those of the build.
set(CMAKE_UNITY_BUILD ON)
set(CMAKE_UNITY_BUILD_BATCH_SIZE 8)

# mold where the machine has it (scripts/install-deps.sh installs it); the
# default linker otherwise.
check_linker_flag(CXX -fuse-ld=mold QM_HAVE_MOLD)
if(QM_HAVE_MOLD)
  add_link_options(-fuse-ld=mold)
endif()

# A test program: its own sources are not what users run, so they build
# lighter in every build, and in batches of a few files each: a batch parses
# the headers that every test file includes (GoogleTest, GoogleMock,
# nlohmann-json, the standard library, the toolkit's) once.
function(qm_test_build target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:${QM_TEST_OPTIMIZE} ${QM_LINES_ONLY_DEBUG}>)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
endfunction()
