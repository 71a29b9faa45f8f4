# Fuzz targets of the parsers of outside input.
#
# With TESSARINE_FUZZ on (the "fuzz" preset), the whole tree is built with AddressSanitizer and
# UndefinedBehaviorSanitizer, with no recovery from any finding, and with libFuzzer's coverage
# instrumentation, so every line of ours a target reaches guides the fuzzer and is checked; Qt
# and the other system libraries stay as installed. Without it, each target is built with a small
# driver that replays its kept corpus once, so every corpus is a unit test of `make test`.
#
#   tessarine_add_fuzzer(NAME <name> SOURCES <files...> [LIBS <targets...>]
#                        CORPUS <folders or files...> [ARGS <libFuzzer options...>])
#
# The first CORPUS folder is the target's kept corpus; any further ones are seeds it is replayed
# and started from (fixtures of other tests). ARGS are passed to every run, the replay included.
# Each target registers the CTest test <name>_corpus; `make fuzz` (scripts/fuzz) runs them all.

set(TESSARINE_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all)
set(TESSARINE_FUZZ_COMPILE_OPTIONS ${TESSARINE_SANITIZERS} -fsanitize=fuzzer-no-link -fno-omit-frame-pointer)
# LibTorch's libraries keep the type information of some of their classes to themselves
# (c10::DynamicType's, for one). UBSan's check of an object's dynamic type (vptr) names that
# information wherever such an object is used, and the program no longer links; the files that
# include LibTorch's headers add these options to the fuzz build's and go without that one check
# (the rest of UBSan and ASan stay).
set(TESSARINE_FUZZ_LIBTORCH_OPTIONS -fno-sanitize=vptr)
if(TESSARINE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TESSARINE_FUZZ needs Clang (libFuzzer); configure with the fuzz preset.")
  endif()
  add_compile_options(${TESSARINE_FUZZ_COMPILE_OPTIONS})
  add_link_options(${TESSARINE_SANITIZERS} -fsanitize=fuzzer-no-link)
endif()

set(TESSARINE_FUZZ_LIST ${CMAKE_BINARY_DIR}/fuzzers.txt)
file(WRITE ${TESSARINE_FUZZ_LIST} "")
if(TESSARINE_BUILD_TESTS)
  add_custom_target(fuzzers)
  if(NOT TESSARINE_FUZZ)
    # The corpus replay driver, compiled once for every target.
    add_library(tessarine_fuzz_replay OBJECT ${PROJECT_SOURCE_DIR}/tools/fuzz/ReplayMain.cpp)
  endif()
endif()

function(tessarine_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS;CORPUS;ARGS" ${ARGN})
  if(NOT TESSARINE_BUILD_TESTS)
    return()
  endif()
  if(NOT F_CORPUS)
    message(FATAL_ERROR "fuzz target ${F_NAME} has no kept corpus")
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  # The checks the targets share (tools/fuzz/FuzzCheck.h).
  target_include_directories(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tools/fuzz)
  if(TESSARINE_FUZZ)
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${F_NAME} PRIVATE tessarine_fuzz_replay)
  endif()
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  tessarine_use_test_pch(${F_NAME} ${F_LIBS})
  tessarine_automoc_when_needed(${F_NAME} ${F_SOURCES})
  add_dependencies(fuzzers ${F_NAME})

  set(corpus "")
  foreach(dir IN LISTS F_CORPUS)
    cmake_path(ABSOLUTE_PATH dir BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE dir)
    list(APPEND corpus ${dir})
  endforeach()
  add_test(NAME ${F_NAME}_corpus COMMAND ${F_NAME} -runs=0 ${F_ARGS} ${corpus})
  set_tests_properties(${F_NAME}_corpus PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TESSARINE_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output"
    TIMEOUT 300)

  # One line per target for scripts/fuzz: name, executable, options, corpus folders (separated by |,
  # lists space-separated).
  list(JOIN F_ARGS " " args)
  list(JOIN corpus " " folders)
  file(APPEND ${TESSARINE_FUZZ_LIST} "${F_NAME}|${CMAKE_BINARY_DIR}/fuzz/${F_NAME}|${args}|${folders}\n")
endfunction()

# The fuzz build is made by `make fuzz` alone, so a fault that only its flags show (a file that no
# longer links under the sanitizers) would go unseen by `make test`. Where the test build is
# Clang's, it makes one target as the fuzz build would, without instrumenting the whole tree:
# SOURCES (the target's own) and INSTRUMENTED (sources of LIKE, a library it links, built again
# here with that library's includes, definitions and options) with the fuzz build's options,
# linked whole, with libFuzzer's driver, against LIBS.
#
#   tessarine_add_fuzz_link_check(NAME <name> SOURCES <files...> INSTRUMENTED <files...>
#                                 LIKE <target> [OPTIONS <options of INSTRUMENTED>] LIBS <targets...>)
function(tessarine_add_fuzz_link_check)
  cmake_parse_arguments(F "" "NAME;LIKE" "SOURCES;INSTRUMENTED;OPTIONS;LIBS" ${ARGN})
  if(NOT TESSARINE_BUILD_TESTS OR TESSARINE_FUZZ OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  add_library(${F_NAME}_instrumented OBJECT ${F_INSTRUMENTED})
  foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
    set_property(TARGET ${F_NAME}_instrumented PROPERTY ${property} $<TARGET_PROPERTY:${F_LIKE},${property}>)
  endforeach()
  # Options of their own keep them out of the tree's unity batches, as in LIKE.
  set_source_files_properties(${F_INSTRUMENTED} PROPERTIES
    COMPILE_OPTIONS "${TESSARINE_FUZZ_COMPILE_OPTIONS};${F_OPTIONS}" SKIP_PRECOMPILE_HEADERS ON)
  add_executable(${F_NAME} ${F_SOURCES} $<TARGET_OBJECTS:${F_NAME}_instrumented>)
  target_include_directories(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tools/fuzz)
  target_compile_options(${F_NAME} PRIVATE ${TESSARINE_FUZZ_COMPILE_OPTIONS})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE ${TESSARINE_SANITIZERS} -fsanitize=fuzzer)
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()
