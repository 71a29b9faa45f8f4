# Run by CPack once the package's files are in its staging root. The ELF files are told by their
# first bytes here, in one pass over the root (the engine has two thousand files, and CPack's own
# search starts two processes for each: a minute).
#
# The programs and modules built here are stripped, their debug information moved into the
# debug-symbols package, <name>-dbgsym_<version>_<arch>.deb beside the package, as Debian's own
# packages have it: /usr/lib/debug/.build-id/<xx>/<rest>.debug, which debuggers and crash reports
# find by the binary's build id. The engine's wheels from PyPI keep their symbols (stripping them
# leaves libraries the loader refuses). Then dpkg-shlibdeps reads every ELF file in one run, in
# place of CPack's own search for the libraries they link (CPACK_DEBIAN_PACKAGE_SHLIBDEPS), and
# its dependencies join the hand-written ones.
set(root "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
set(elf_files "")
set(own_files "")
foreach(file IN LISTS files)
  if(NOT IS_SYMLINK "${root}/${file}")
    file(READ "${root}/${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      list(APPEND elf_files "./${file}")
      cmake_path(IS_PREFIX CPACK_TESSARINE_ENGINE_DIR "./${file}" NORMALIZE in_engine)
      if(NOT in_engine)
        list(APPEND own_files "./${file}")
      endif()
    endif()
  endif()
endforeach()

function(tessarine_run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${root}" OUTPUT_VARIABLE out ERROR_VARIABLE errors
                  RESULT_VARIABLE result OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT result EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${command} failed: ${errors}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

set(name "${CPACK_PACKAGE_NAME}-dbgsym")
set(debug_root "${CPACK_TEMPORARY_DIRECTORY}-dbgsym")
file(REMOVE_RECURSE "${debug_root}")
set(build_ids "")
set(debug_files "")
set(copies "")
foreach(file IN LISTS own_files)
  tessarine_run(readelf --notes "${file}")
  if(NOT out MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    message(FATAL_ERROR "${file} has no build id: debuggers could not find its symbols")
  endif()
  list(APPEND build_ids "${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
  set(debug_file "usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
  list(APPEND debug_files "${debug_file}")
  file(MAKE_DIRECTORY "${debug_root}/usr/lib/debug/.build-id/${CMAKE_MATCH_1}")
  list(APPEND copies "${file}" "${debug_root}/${debug_file}")
endforeach()

set(private_dirs "")
foreach(dir IN LISTS CPACK_TESSARINE_SHLIBDEPS_PRIVATE_DIRS)
  list(APPEND private_dirs "-l${dir}")
endforeach()
# dpkg-shlibdeps wants a source package's control file, and DEBIAN/ to resolve $ORIGIN. The
# libraries bundled in the engine's wheels (numpy's) belong to no package: nothing is known of
# them, and what they link is still found. It takes most of this script's time, so the debug
# information is copied out (compressed, as Debian's is) while it reads the same files: the two
# commands of one pipeline run side by side, and neither reads the other's output.
file(MAKE_DIRECTORY "${root}/debian" "${root}/DEBIAN")
file(WRITE "${root}/debian/control" "")
execute_process(
  COMMAND sh -c "while [ $# -gt 0 ]; do objcopy --only-keep-debug --compress-debug-sections \"$1\" \"$2\" || exit 1; shift 2; done"
          sh ${copies}
  COMMAND dpkg-shlibdeps ${private_dirs} --ignore-missing-info -O ${elf_files}
  WORKING_DIRECTORY "${root}" OUTPUT_VARIABLE found ERROR_VARIABLE errors RESULTS_VARIABLE results
  OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE "${root}/debian" "${root}/DEBIAN")
if(NOT results STREQUAL "0;0")
  message(FATAL_ERROR "copying the debug information out or dpkg-shlibdeps failed: ${errors}")
endif()
string(REGEX REPLACE "^.*Depends=" "" found "${found}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${found}")

set(debug_kilobytes 0)
set(sums "")
foreach(file debug_file IN ZIP_LISTS own_files debug_files)
  file(CHMOD "${debug_root}/${debug_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  tessarine_run(objcopy --strip-all --remove-section=.comment --add-gnu-debuglink=${debug_root}/${debug_file} "${file}")
  file(SIZE "${debug_root}/${debug_file}" size)
  math(EXPR debug_kilobytes "${debug_kilobytes} + (${size} + 1023) / 1024")
  file(MD5 "${debug_root}/${debug_file}" sum)
  string(APPEND sums "${sum}  ${debug_file}\n")
endforeach()
if(own_files)
  tessarine_run(dpkg --print-architecture)
  set(architecture "${out}")
  list(JOIN build_ids " " build_ids)
  file(MAKE_DIRECTORY "${debug_root}/DEBIAN" "${debug_root}/usr/share/doc")
  file(CREATE_LINK "${CPACK_PACKAGE_NAME}" "${debug_root}/usr/share/doc/${name}" SYMBOLIC)
  file(WRITE "${debug_root}/DEBIAN/control"
       "Package: ${name}\n"
       "Source: ${CPACK_PACKAGE_NAME}\n"
       "Version: ${CPACK_PACKAGE_VERSION}\n"
       "Architecture: ${architecture}\n"
       "Maintainer: ${CPACK_PACKAGE_CONTACT}\n"
       "Installed-Size: ${debug_kilobytes}\n"
       "Depends: ${CPACK_PACKAGE_NAME} (= ${CPACK_PACKAGE_VERSION})\n"
       "Section: debug\n"
       "Priority: optional\n"
       "Auto-Built-Package: debug-symbols\n"
       "Description: debug symbols for ${CPACK_PACKAGE_NAME}\n"
       "Build-Ids: ${build_ids}\n")
  file(WRITE "${debug_root}/DEBIAN/md5sums" "${sums}")
  # gzip at its fastest: the debug sections are compressed already, and xz took ten times as
  # long over them for 3 % less.
  tessarine_run(dpkg-deb --root-owner-group -Zgzip -z1 --build "${debug_root}"
                "${CPACK_PACKAGE_DIRECTORY}/${name}_${CPACK_PACKAGE_VERSION}_${architecture}.deb")
  file(REMOVE_RECURSE "${debug_root}")
endif()
