# orv_module(<folder-name> [DEPS targets...])
#
# One static library per folder, named orv_<name>, from every .cpp in the folder except tests
# (*_test.cpp), fuzz targets (*_fuzz.cpp) and program mains (*_main.cpp). The tests of the folder
# form one test binary orv_<name>_tests; each *_fuzz.cpp is a libFuzzer binary when ORV_FUZZ is on.
# Sources are globbed so that new files need no edit here.
function(orv_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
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
  endif()

  if(ORV_TESTS AND test_sources)
    add_executable(${target}_tests ${test_sources})
    target_link_libraries(${target}_tests PRIVATE ${target} ${ARG_TEST_DEPS} GTest::gmock GTest::gtest_main)
    orv_warnings(${target}_tests)
    gtest_discover_tests(${target}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "LC_ALL=C.UTF-8")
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
