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

if(TESSARINE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TESSARINE_FUZZ needs Clang (libFuzzer); configure with the fuzz preset.")
  endif()
  set(TESSARINE_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=all)
  add_compile_options(${TESSARINE_SANITIZERS} -fsanitize=fuzzer-no-link -fno-omit-frame-pointer)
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
