# Run by CPack once the package's files are in its staging root, in place of CPack's own search
# for the libraries they link (CPACK_DEBIAN_PACKAGE_SHLIBDEPS), which starts two processes for each
# of the engine's two thousand files and took a minute. The ELF files are told by their first
# bytes here, and dpkg-shlibdeps reads them all in one run; its dependencies join the hand-written
# ones.
set(root "${CPACK_TEMPORARY_DIRECTORY}")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
set(elf_files "")
foreach(file IN LISTS files)
  if(NOT IS_SYMLINK "${root}/${file}")
    file(READ "${root}/${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      list(APPEND elf_files "./${file}")
    endif()
  endif()
endforeach()
set(private_dirs "")
foreach(dir IN LISTS CPACK_TESSARINE_SHLIBDEPS_PRIVATE_DIRS)
  list(APPEND private_dirs "-l${dir}")
endforeach()
# dpkg-shlibdeps wants a source package's control file, and DEBIAN/ to resolve $ORIGIN. The
# libraries bundled in the engine's wheels (numpy's) belong to no package: nothing is known of
# them, and what they link is still found.
file(MAKE_DIRECTORY "${root}/debian" "${root}/DEBIAN")
file(WRITE "${root}/debian/control" "")
execute_process(COMMAND dpkg-shlibdeps ${private_dirs} --ignore-missing-info -O ${elf_files}
                WORKING_DIRECTORY "${root}"
                OUTPUT_VARIABLE found ERROR_VARIABLE errors RESULT_VARIABLE result
                OUTPUT_STRIP_TRAILING_WHITESPACE)
file(REMOVE_RECURSE "${root}/debian" "${root}/DEBIAN")
if(NOT result EQUAL 0)
  message(FATAL_ERROR "dpkg-shlibdeps failed: ${errors}")
endif()
string(REGEX REPLACE "^.*Depends=" "" found "${found}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_PACKAGE_DEPENDS}, ${found}")
