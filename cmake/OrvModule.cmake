# orv_module(<folder-name> [DEPS targets...] [TEST_DEPS targets...] [UNITY_ALONE files...]
#            [HEAVY_TESTS gtest-filter])
#
# One static library per folder, named orv_<name>, from every .cpp in the folder except tests
# (*_test.cpp), fuzz targets (*_fuzz.cpp) and program mains (*_main.cpp). The tests of the folder
# form one test binary orv_<name>_tests; each *_fuzz.cpp is a libFuzzer binary when ORV_FUZZ is on. UNITY_ALONE
# names the files (of the library or its tests) that a unity build compiles on their own, because they define a name
# that another file of the same target defines too. HEAVY_TESTS (a gtest filter, patterns joined by ':') names the
# tests that start a whole service or build a large index: ctest starts them first, so that the longest do not come
# last.
# Sources are globbed so that new files need no edit here.
function(orv_module name)
  cmake_parse_arguments(ARG "" "HEAVY_TESTS" "DEPS;TEST_DEPS;UNITY_ALONE" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources "")
  set(test_sources "")
  set(fuzz_sources "")
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    elseif(src MATCHES "_fuzz\\.cpp$")
      list(APPEND fuzz_sources ${src})
    elseif(src MATCHES "_main\\.cpp$")
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()

  set(target orv_${name})
  if(lib_sources)
    add_library(${target} STATIC ${lib_sources})
    set(vis PUBLIC)
  else()
    add_library(${target} INTERFACE)
    set(vis INTERFACE)
  endif()
  target_include_directories(${target} ${vis} ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} ${vis} ${ARG_DEPS})
  if(lib_sources)
    orv_warnings(${target})
    # ORV_UNITY (the sanitizer build CI runs): the library's files are compiled in batches, each batch one
    # translation unit, so that headers are parsed and shared templates compiled once a batch, not once a file.
    if(ORV_UNITY)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORV_UNITY_BATCH})
      foreach(alone IN LISTS ARG_UNITY_ALONE)
        set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${alone} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endforeach()
    endif()
  endif()

  if(ORV_TESTS AND test_sources)
    add_executable(${target}_tests ${test_sources})
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest_main)
    orv_warnings(${target}_tests)
    orv_fast_test_build(${target}_tests)
    if(ORV_UNITY)
      set_target_properties(${target}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORV_UNITY_BATCH})
    endif()
    # The heavy tests are discovered on their own, with a cost that makes ctest start them first.
    set(others "*")
    if(ARG_HEAVY_TESTS)
      gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        TEST_FILTER "${ARG_HEAVY_TESTS}" PROPERTIES ENVIRONMENT "LC_ALL=C.UTF-8" COST 1000)
      set(others "*-${ARG_HEAVY_TESTS}")
    endif()
    gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      TEST_FILTER "${others}" PROPERTIES ENVIRONMENT "LC_ALL=C.UTF-8")
    # Browser layout checks run a second time with only the fonts of the project's own packages (a fresh
    # machine's), so that none holds only through fonts installed by hand.
    list(FILTER test_sources INCLUDE REGEX "_browser_test\\.cpp$")
    if(test_sources)
      gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        TEST_FILTER "*BrowserTest.*" TEST_SUFFIX ".PackagedFonts"
        PROPERTIES ENVIRONMENT "LC_ALL=C.UTF-8;ORV_BROWSER_FONTS=packaged")
    endif()
  endif()

  if(ORV_FUZZ)
    foreach(src IN LISTS fuzz_sources)
      get_filename_component(fuzz_name ${src} NAME_WE)
      add_executable(${fuzz_name} ${src})
      target_link_libraries(${fuzz_name} PRIVATE ${target} ${ARG_TEST_DEPS})
      target_compile_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
      target_link_options(${fuzz_name} PRIVATE -fsanitize=fuzzer)
      set_property(GLOBAL APPEND PROPERTY ORV_FUZZ_TARGETS ${fuzz_name})
    endforeach()
  endif()
endfunction()

function(orv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
endfunction()

# ORV_FAST_TESTS (the sanitizer build CI runs): test code is compiled without optimisation, which halves the
# compile time of a test file (its bodies are mostly assertion expansions) while the code under test keeps its
# own level, and each test binary precompiles the test framework's headers, which every test file includes.
function(orv_fast_test_build target)
  if(NOT ORV_FAST_TESTS)
    return()
  endif()
  # A header that a package update touched without changing is still the same header (and ccache may hand back
  # a precompiled header made before the update): check contents where the times differ.
  target_compile_options(${target} PRIVATE -O0 $<$<CXX_COMPILER_ID:Clang>:-fpch-validate-input-files-content>)
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <algorithm> <filesystem> <fstream>
    <string> <vector>)
endfunction()
