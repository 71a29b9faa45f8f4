# AUTOMOC scans every source of a target at each build and compiles what moc made of them into
# one more source. Most test programs and fuzz targets declare no QObject of their own: those
# whose listed sources, and the headers beside them that AUTOMOC would read, have none (Q_OBJECT,
# Q_GADGET, Q_NAMESPACE) skip both.
function(tessarine_automoc_when_needed target)
  get_target_property(automoc ${target} AUTOMOC)
  if(NOT automoc)
    return()
  endif()
  foreach(source ${ARGN})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} OUTPUT_VARIABLE path)
    cmake_path(REPLACE_EXTENSION path LAST_ONLY .h OUTPUT_VARIABLE header)
    foreach(file ${path} ${header})
      if(EXISTS ${file})
        file(STRINGS ${file} declares REGEX "Q_OBJECT|Q_GADGET|Q_NAMESPACE" LIMIT_COUNT 1)
        if(declares)
          return()
        endif()
      endif()
    endforeach()
  endforeach()
  set_target_properties(${target} PROPERTIES AUTOMOC OFF)
endfunction()

#   tessarine_add_test_library(NAME <name> SOURCES <files...> LIBS <targets...> [INCLUDES <dirs...>])
# Test support and fixtures that several test programs link, compiled once for all of them.
# LIBS and INCLUDES are passed on to the programs that link it.
function(tessarine_add_test_library)
  cmake_parse_arguments(L "" "NAME" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${L_NAME} STATIC ${L_SOURCES})
  target_link_libraries(${L_NAME} PUBLIC ${L_LIBS})
  target_include_directories(${L_NAME} PUBLIC ${L_INCLUDES})
  tessarine_use_test_pch(${L_NAME} ${L_LIBS})
  tessarine_automoc_when_needed(${L_NAME} ${L_SOURCES})
endfunction()

# One test executable per folder, registered as one CTest test so `ctest -j` runs folders in
# parallel. Qt tests need no display: the test environment sets the offscreen platform.
#
#   tessarine_add_gtest(NAME <name> SOURCES <files...> LIBS <targets...> [ENV <VAR=value...>]
#                       [OWN_MAIN] [SOUND] [SECONDS <n>])
# OWN_MAIN: a library in LIBS (the application's test support) brings main().
# SOUND: the tests play to or record from a sound server. Each sees the server's every stream
# (activity monitor, system capture, meeting-app detection), so each such program has a server of
# its own (scripts/with-own-sound-server) and they run side by side.
# SECONDS: about how long the program takes beside others on two cores (`taskset -c 0,1 ctest
# -j 4`). CTest starts the costliest first, and a fresh build has no timings of its own yet: with
# the long programs started first, the run does not end on one of them alone.
function(tessarine_add_gtest)
  cmake_parse_arguments(T "OWN_MAIN;SOUND" "NAME;SECONDS" "SOURCES;LIBS;ENV" ${ARGN})
  if(NOT TESSARINE_BUILD_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_OWN_MAIN)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest)
  else()
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  endif()
  # The modules opened on first use (the player, the room client) call back into the
  # application's code, which a test program links in place of the executable.
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests ENABLE_EXPORTS ON)
  tessarine_use_test_pch(${T_NAME} ${T_LIBS})
  tessarine_automoc_when_needed(${T_NAME} ${T_SOURCES})
  if(T_SOUND)
    add_test(NAME ${T_NAME}
      COMMAND ${PROJECT_SOURCE_DIR}/scripts/with-own-sound-server $<TARGET_FILE:${T_NAME}> --gtest_brief=1)
  else()
    add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_brief=1)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;TESSARINE_TEST_OUTPUT=${CMAKE_BINARY_DIR}/test-output;${T_ENV}"
    TIMEOUT 600)
  if(NOT T_SECONDS)
    set(T_SECONDS 0)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES COST ${T_SECONDS})
endfunction()

#   tessarine_add_benchmark(NAME <name> SOURCES <files...> LIBS <targets...>)
function(tessarine_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT TESSARINE_BUILD_BENCH)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench ENABLE_EXPORTS ON)
  tessarine_use_bench_pch(${B_NAME} ${B_LIBS})
endfunction()

#   tessarine_unity_batches(<target> <kilobytes> [<test kilobytes>])
# Compiles a target's C++ sources in batches of one folder, each batch as one unit: the headers
# a folder's sources share (Qt's, QCoro's, GoogleTest's, the folder's own and the moc output they
# pull in) are parsed, and the inline code they instantiate optimized, once a batch instead of
# once a source. A batch takes the folder's next sources, in the order they are listed, up to
# about <kilobytes> of source text, which keeps each unit well under the compile limit; a test
# folder's batches take up to <test kilobytes>, as its code compiles unoptimized (parsing is most
# of its cost, and a batch parses the headers its tests share once). Call it
# after the target's last source is added. Sources with a UNITY_GROUP of their own keep it;
# those with flags of their own (COMPILE_DEFINITIONS, COMPILE_OPTIONS, INCLUDE_DIRECTORIES) or
# SKIP_UNITY_BUILD_INCLUSION compile alone. The sources of a batch share file-local names: two
# helpers of one name in two sources of a folder need a name each.
function(tessarine_unity_batches target kilobytes)
  get_target_property(sources ${target} SOURCES)
  get_target_property(target_dir ${target} SOURCE_DIR)
  set(groups "")
  set(test_kilobytes ${kilobytes})
  if(ARGC GREATER 2)
    set(test_kilobytes ${ARGV2})
  endif()
  foreach(source ${sources})
    if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${target_dir} OUTPUT_VARIABLE path)
    cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${path} NORMALIZE in_tree)
    cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${path} NORMALIZE in_build)
    if(NOT in_tree OR in_build)
      continue()  # generated: a generator that wants batches gives them (the QML views)
    endif()
    set(own "")
    foreach(property GENERATED UNITY_GROUP SKIP_UNITY_BUILD_INCLUSION COMPILE_DEFINITIONS COMPILE_OPTIONS
                     COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value ${path} TARGET_DIRECTORY ${target} ${property})
      if(value)
        set(own ${property})
      endif()
    endforeach()
    if(own)
      continue()
    endif()
    cmake_path(GET path PARENT_PATH folder)
    file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${folder})
    string(MAKE_C_IDENTIFIER "${folder}" id)
    if(folder MATCHES "(^|/)tests(/|$)")
      math(EXPR budget "${test_kilobytes} * 1024")
    else()
      math(EXPR budget "${kilobytes} * 1024")
    endif()
    file(SIZE ${path} size)
    if(NOT DEFINED part_${id})
      set(part_${id} 0)
      set(bytes_${id} 0)
    elseif(bytes_${id} GREATER 0)
      math(EXPR after "${bytes_${id}} + ${size}")
      if(after GREATER budget)
        math(EXPR part_${id} "${part_${id}} + 1")
        set(bytes_${id} 0)
      endif()
    endif()
    math(EXPR bytes_${id} "${bytes_${id}} + ${size}")
    set(group ${id}_${part_${id}})
    list(APPEND members_${group} ${path})
    list(APPEND groups ${group})
  endforeach()
  # A batch of one source would only be the source again.
  list(REMOVE_DUPLICATES groups)
  set(batched OFF)
  foreach(group ${groups})
    list(LENGTH members_${group} count)
    if(count GREATER 1)
      set_source_files_properties(${members_${group}} TARGET_DIRECTORY ${target} PROPERTIES UNITY_GROUP ${group})
      set(batched ON)
    endif()
  endforeach()
  if(batched)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  endif()
endfunction()

# tessarine_unity_batches(<target> <kilobytes> <test kilobytes>) for every target of the tree with sources of its
# own: called once at the end of the top-level CMakeLists, after every folder has added its
# sources and set their properties.
# Every target the project's folders define, in `out_var`: called once all are added.
function(tessarine_all_targets out_var)
  set(folders ${PROJECT_SOURCE_DIR})
  set(all "")
  while(folders)
    list(POP_FRONT folders folder)
    get_property(subfolders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    list(APPEND folders ${subfolders})
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all ${targets})
  endwhile()
  set(${out_var} ${all} PARENT_SCOPE)
endfunction()

function(tessarine_unity_batches_everywhere kilobytes test_kilobytes)
  tessarine_all_targets(targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      tessarine_unity_batches(${target} ${kilobytes} ${test_kilobytes})
    endif()
  endforeach()
endfunction()
