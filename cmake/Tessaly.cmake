# Helpers shared by every subsystem's CMakeLists.txt.

get_filename_component(TESSALY_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# Warnings for our own code; third-party sources are built without them.
set(TESSALY_WARNINGS -Wall -Wextra $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local> -Werror)

if(TESSALY_WIN)
  # One executable, no DLL of ours: the runtime libraries go in statically.
  add_link_options(-static -static-libgcc -static-libstdc++)
  add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE
                          _WIN32_WINNT=0x0601 WINVER=0x0601)
endif()

# tessaly_library(name SOURCES... [LIBS ...]): a static library of our code.
function(tessaly_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TESSALY_WARNINGS})
  target_include_directories(${name} PUBLIC ${TESSALY_ROOT}/src)
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
endfunction()

# tessaly_test(name SOURCES... [LIBS ...] [ENV ...]): one GoogleTest
# executable, registered with CTest (run under Wine in the win tree).
function(tessaly_test name)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TESSALY_WARNINGS})
  target_include_directories(${name} PRIVATE ${TESSALY_ROOT}/src ${TESSALY_ROOT}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} gtest)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_ENV)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${ARG_ENV}")
  endif()
endfunction()

# tessaly_fixture_modules(target): the fixture modules of tests/fixtures/dlls,
# built once for the tree and copied beside the test program, where the test
# and the system (for the libraries the fixtures import) find them.
function(tessaly_fixture_modules target)
  if(NOT TARGET fx_target)
    set(TESSALY_FIXTURE_DIR ${CMAKE_BINARY_DIR}/tests/fixture-dlls)
    add_subdirectory(${TESSALY_ROOT}/tests/fixtures/dlls ${CMAKE_BINARY_DIR}/tests/fixtures/dlls)
  endif()
  get_property(dlls GLOBAL PROPERTY TESSALY_FIXTURE_DLLS)
  set(files)
  foreach(dll ${dlls})
    list(APPEND files $<TARGET_FILE:${dll}>)
  endforeach()
  # Copied at every build, so a changed fixture is the one tested even when
  # the test program is not relinked.
  add_custom_target(${target}_fixture_modules ALL
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${files} $<TARGET_FILE_DIR:${target}>)
  add_dependencies(${target}_fixture_modules ${dlls})
  add_dependencies(${target} ${target}_fixture_modules)
endfunction()

# tessaly_fuzz(name SOURCES... [LIBS ...] [CORPUS dir]): a libFuzzer target,
# with a short smoke run registered with CTest.
function(tessaly_fuzz name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TESSALY_WARNINGS} -fsanitize=fuzzer,address,undefined
                         -fno-sanitize-recover=undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_include_directories(${name} PRIVATE ${TESSALY_ROOT}/src)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
  file(MAKE_DIRECTORY ${work})
  set(seeds)
  if(ARG_CORPUS)
    set(seeds ${ARG_CORPUS})
  endif()
  if(NOT DEFINED TESSALY_FUZZ_SECONDS)
    set(TESSALY_FUZZ_SECONDS 5)
  endif()
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${TESSALY_FUZZ_SECONDS} -print_final_stats=0 ${work} ${seeds})
  set_tests_properties(${name} PROPERTIES TIMEOUT 120)
endfunction()

# Sanitized portable cores for the fuzz tree; plain elsewhere.
function(tessaly_core name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  tessaly_library(${name} SOURCES ${ARG_SOURCES} LIBS ${ARG_LIBS})
  if(TESSALY_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  endif()
endfunction()

macro(tessaly_add_googletest)
  set(gtest_src /usr/src/googletest)
  if(NOT EXISTS ${gtest_src}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources not found in ${gtest_src} (package googletest)")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${gtest_src} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endmacro()
