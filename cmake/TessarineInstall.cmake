# What `cmake --install` puts under the prefix, and the Debian package CPack makes of it.
#
# The programs find everything they read at run time from their own file (bin/../share/...,
# bin/../lib/tessarine), so the installed tree works under any prefix and reads nothing of the
# tree that built it. Of the local stand-ins (tools/) only the backend's and the practice room's
# are installed, beside the modules, for the application to start while no backend address is
# configured; the model hub's and the model provider's, the tests and the benchmarks are not.

set(TESSARINE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

# The version is named in three places that must agree: the project, the package's changelog and
# the AppStream release list, whose newest entry software centres show as the installed version.
file(STRINGS ${TESSARINE_PACKAGING_DIR}/changelog changelog_head LIMIT_COUNT 1)
file(READ ${TESSARINE_PACKAGING_DIR}/app.tessarine.Tessarine.metainfo.xml metainfo)
string(REGEX MATCH "<release version=\"([^\"]*)\"" metainfo_release "${metainfo}")
set(metainfo_release ${CMAKE_MATCH_1})
if(NOT changelog_head MATCHES "^tessarine \\(${PROJECT_VERSION}\\) " OR
   NOT metainfo_release STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog and the metainfo's newest release must name version "
                      "${PROJECT_VERSION}, as the project does.")
endif()

find_program(TESSARINE_HELP2MAN help2man REQUIRED)
find_program(TESSARINE_RSVG_CONVERT rsvg-convert REQUIRED)
find_program(TESSARINE_GZIP gzip REQUIRED)
find_package(PkgConfig REQUIRED)

install(TARGETS tessarine murmeltide-cli RUNTIME DESTINATION bin)

# Every module the application opens on first use: those built into lib/tessarine.
tessarine_all_targets(targets)
set(modules "")
foreach(target ${targets})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "MODULE_LIBRARY")
    get_target_property(output ${target} LIBRARY_OUTPUT_DIRECTORY)
    if(output STREQUAL "${CMAKE_BINARY_DIR}/lib/tessarine")
      list(APPEND modules ${target})
    endif()
  endif()
endforeach()
install(TARGETS ${modules} LIBRARY DESTINATION lib/tessarine)
install(TARGETS tessarine-local-backend tessarine-local-room RUNTIME DESTINATION lib/tessarine)

# The brand fonts as the build copied them (tessarine/design), and the checkpoint converter,
# which python3 runs by its path (the programs never execute the files themselves).
if(TARGET tessarine_fonts)
  install(DIRECTORY ${TESSARINE_RESOURCE_DIR}/fonts DESTINATION share/tessarine)
endif()
file(GLOB converter_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/murmeltide/convert/*.py)
install(FILES ${converter_sources} DESTINATION share/murmeltide/convert)

# The on-device language model's engine: a venv of the package's own in lib/murmeltide (where
# murmeltide-cli's converter looks for it) on the system's python3, holding what
# scripts/install-deps put into third_party/language-model-venv: llama-cpp-python's server and
# gguf. Its interpreter is a link to /usr/bin/python3, named absolutely: it is the system's, not a
# file of the package, and the same wherever the package's files are put. Left out: the tools
# that only install (pip, setuptools), the wheel's second copy of llama.cpp for linking against
# (site-packages/lib and include; the engine loads llama_cpp/lib), compiled bytecode, and the
# activate scripts and entry points, which name the folder the venv was made in.
set(engine_venv ${PROJECT_SOURCE_DIR}/third_party/language-model-venv)
set(engine_python_version "")
if(EXISTS ${engine_venv}/pyvenv.cfg)
  file(STRINGS ${engine_venv}/pyvenv.cfg engine_python_version REGEX "^version *= *[0-9]+\\.[0-9]+" LIMIT_COUNT 1)
endif()
if(engine_python_version MATCHES "([0-9]+)\\.([0-9]+)")
  # The wheels are built for this python (cp311 on Debian 12) and for no other.
  set(engine_python_version ${CMAKE_MATCH_1}.${CMAKE_MATCH_2})
  math(EXPR next_minor "${CMAKE_MATCH_2} + 1")
  set(engine_python_dependency "python3 (>= ${engine_python_version}), python3 (<< ${CMAKE_MATCH_1}.${next_minor})")
else()
  install(CODE "message(FATAL_ERROR \"The language model's engine is not installed in ${engine_venv}; scripts/install-deps installs it.\")")
  set(engine_python_version 3)
  set(engine_python_dependency python3)
endif()
set(engine_site lib/python${engine_python_version}/site-packages)
set(installed_venv lib/murmeltide/language-model-venv)
set(venv_frame ${CMAKE_BINARY_DIR}/packaging/language-model-venv)
file(MAKE_DIRECTORY ${venv_frame}/bin)
file(WRITE ${venv_frame}/pyvenv.cfg
     "home = /usr/bin\ninclude-system-site-packages = false\nversion = ${engine_python_version}\n")
file(CREATE_LINK /usr/bin/python3 ${venv_frame}/bin/python3 SYMBOLIC)
file(CREATE_LINK python3 ${venv_frame}/bin/python SYMBOLIC)
install(DIRECTORY ${venv_frame}/ DESTINATION ${installed_venv})
# PyYAML's compiled half (libyaml linked in) is left out too: the pure Python half does the same,
# and nothing of the engine reads YAML. So are the packages' own tests and type stubs, a third of
# the files, which nothing runs. No file is executable, the libraries neither: python
# opens them all.
install(DIRECTORY ${engine_venv}/${engine_site}/ DESTINATION ${installed_venv}/${engine_site}
        REGEX "/site-packages/(pip|setuptools|pkg_resources|_distutils_hack|lib|include)(-[^/]*)?$" EXCLUDE
        REGEX "/distutils-precedence\\.pth$" EXCLUDE
        REGEX "/yaml/_yaml\\.[^/]*\\.so$" EXCLUDE
        REGEX "/tests$" EXCLUDE
        REGEX "\\.pyi$" EXCLUDE
        REGEX "/__pycache__$" EXCLUDE
        REGEX "\\.pyc$" EXCLUDE
        REGEX "/direct_url\\.json$" EXCLUDE)
install(FILES ${TESSARINE_PACKAGING_DIR}/tessarine.lintian-overrides
        DESTINATION share/lintian/overrides RENAME tessarine)
# run-language-model finds the venv, the server beside it and murmeltide-cli from where it lies,
# in the tree as here.
install(PROGRAMS ${PROJECT_SOURCE_DIR}/scripts/run-language-model
                 ${PROJECT_SOURCE_DIR}/scripts/language-model-server
        DESTINATION lib/tessarine)

# The desktop's integration: the entry (the same texts the application writes for a run from the
# build tree), the icon as SVG and at the sizes menus and docks ask for, and the AppStream file.
install(FILES ${TESSARINE_PACKAGING_DIR}/tessarine.desktop DESTINATION share/applications)
install(FILES ${TESSARINE_PACKAGING_DIR}/app.tessarine.Tessarine.metainfo.xml DESTINATION share/metainfo)
install(FILES ${TESSARINE_PACKAGING_DIR}/icons/tessarine.svg DESTINATION share/icons/hicolor/scalable/apps)
set(generated ${CMAKE_BINARY_DIR}/packaging)
set(generated_files "")
foreach(size 16 22 24 32 48 64 128 256 512)
  set(png ${generated}/icons/${size}x${size}/tessarine.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${generated}/icons/${size}x${size}
    COMMAND ${TESSARINE_RSVG_CONVERT} -w ${size} -h ${size} -o ${png} ${TESSARINE_PACKAGING_DIR}/icons/tessarine.svg
    DEPENDS ${TESSARINE_PACKAGING_DIR}/icons/tessarine.svg VERBATIM)
  list(APPEND generated_files ${png})
  install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()

# murmeltide-cli's manual page is its own --help, so the two never disagree. It is dated by the
# release (help2man reads SOURCE_DATE_EPOCH), and gzip -n keeps the build's time out of the file.
execute_process(COMMAND dpkg-parsechangelog -l ${TESSARINE_PACKAGING_DIR}/changelog -STimestamp
                OUTPUT_VARIABLE release_time OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(manpage ${generated}/murmeltide-cli.1.gz)
add_custom_command(OUTPUT ${manpage}
  COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${release_time}
          sh -c "\"$1\" --no-info --no-discard-stderr --version-string=\"$2\" --name=\"$3\" \"$4\" | \"$5\" -9n > \"$6\""
          sh ${TESSARINE_HELP2MAN} ${PROJECT_VERSION} "the on-device speech library's command-line tool"
          $<TARGET_FILE:murmeltide-cli> ${TESSARINE_GZIP} ${manpage}
  DEPENDS murmeltide-cli ${TESSARINE_PACKAGING_DIR}/changelog VERBATIM)
list(APPEND generated_files ${manpage})
install(FILES ${manpage} DESTINATION share/man/man1)
# A packaging file as the package holds it, gzip -9n'd (-n keeps the build's time out of it).
function(tessarine_gzipped source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "\"$1\" -9nc \"$2\" > \"$3\"" sh ${TESSARINE_GZIP} ${source} ${output}
    DEPENDS ${source} VERBATIM)
endfunction()
# The application's page is written (packaging/tessarine.1.in), as it has no --help to be made
# from; it names the release's version and month, as murmeltide-cli's does.
set(ENV{SOURCE_DATE_EPOCH} ${release_time})
string(TIMESTAMP release_month "%B %Y" UTC)
unset(ENV{SOURCE_DATE_EPOCH})
configure_file(${TESSARINE_PACKAGING_DIR}/tessarine.1.in ${generated}/tessarine.1 @ONLY)
set(app_manpage ${generated}/tessarine.1.gz)
tessarine_gzipped(${generated}/tessarine.1 ${app_manpage})
list(APPEND generated_files ${app_manpage})
install(FILES ${app_manpage} DESTINATION share/man/man1)

set(changelog ${generated}/changelog.gz)
tessarine_gzipped(${TESSARINE_PACKAGING_DIR}/changelog ${changelog})
list(APPEND generated_files ${changelog})
install(FILES ${changelog} ${TESSARINE_PACKAGING_DIR}/copyright DESTINATION share/doc/tessarine)
add_custom_target(tessarine_packaging_files ALL DEPENDS ${generated_files})

# The Debian package (`make package`; `make test` packages the test build the same way). CPack
# installs the rules above into a staging root of its own and packs that.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessarine)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Tessarine")
set(CPACK_PACKAGE_CONTACT "Tessarine developers <developers@tessarine.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "meeting recorder and coach")
set(CPACK_PACKAGE_DESCRIPTION
    "Tessarine records the meetings held on this computer, the microphone and\n"
    "the other side's audio on tracks of their own, and turns each recording\n"
    "into a transcript, a summary and coaching on how the conversation went.\n"
    "Its on-device speech library, Murmeltide, comes with its command-line\n"
    "tool, murmeltide-cli, and the engine of Private Mode's language model,\n"
    "llama.cpp's server. The model itself is made on this computer when the\n"
    "user first asks for it.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The programs and modules are stripped by the script below, which keeps their debug information
# in the debug-symbols package.
set(CPACK_STRIP_FILES OFF)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The libraries the programs and modules link come from dpkg-shlibdeps, which the script below
# runs on the staged files (CPack's own search is off). What it cannot see is what is opened by
# name at run time: FFmpeg, the sound server's client and Hunspell (by soname), the QML modules
# the views import, the media backends, the fonts the views draw with, and the SQLite driver of
# the local backend's tables. Nor what the programs start or read by path: xdg-open, which opens
# the sign-in page (without it the button does nothing on a system that has no other opener),
# and the certificate authorities every download over HTTPS checks the model hub against (libcurl
# only recommends them, so without recommends no model could be fetched).
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/TessarinePackageBinaries.cmake)
set(CPACK_TESSARINE_ENGINE_DIR .${CPACK_PACKAGING_INSTALL_PREFIX}/${installed_venv})
# llama.cpp's CPU variants find libggml-base beside them only once it is loaded (they carry no
# search path of their own); dpkg-shlibdeps runs in the staging root.
set(CPACK_TESSARINE_SHLIBDEPS_PRIVATE_DIRS
    .${CPACK_PACKAGING_INSTALL_PREFIX}/${installed_venv}/${engine_site}/llama_cpp/lib)
pkg_check_modules(TESSARINE_DLOPENED_FFMPEG REQUIRED libavformat libavcodec libswresample libavutil)
set(dlopened "libpulse0, libhunspell-1.7-0")
foreach(library libavformat libavcodec libswresample libavutil)
  string(REGEX MATCH "^[0-9]+" major "${TESSARINE_DLOPENED_FFMPEG_${library}_VERSION}")
  string(APPEND dlopened ", ${library}${major}")
endforeach()
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "${dlopened}, "
    "qml6-module-qtquick, qml6-module-qtqml, qml6-module-qtqml-models, qml6-module-qtqml-workerscript, "
    "qml6-module-qtquick-controls, qml6-module-qtquick-templates, qml6-module-qtquick-layouts, "
    "qml6-module-qtquick-shapes, qml6-module-qtquick-window, qml6-module-qtmultimedia, "
    "qml6-module-qtquick-dialogs, qml6-module-qt-labs-folderlistmodel, libqt6multimedia6, "
    "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-plugins-bad, "
    "gstreamer1.0-nice, fonts-material-design-icons-iconfont, fonts-dejavu-core, "
    "fonts-noto-color-emoji, libqt6sql6-sqlite, xdg-utils, ca-certificates, ${engine_python_dependency}")
string(JOIN "" CPACK_DEBIAN_PACKAGE_DEPENDS ${CPACK_DEBIAN_PACKAGE_DEPENDS})
# The checkpoint converter (Settings → Transcription → Download, `murmeltide-cli convert`) runs
# on python3 with PyTorch; the rest of the application does without. The insight page's video
# player appears only where the web engine's QML module is installed; spelling is checked in US
# English without another dictionary; a Wayland session without Qt's Wayland plugin gets X11's.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-torch, qml6-module-qtwebengine, hunspell-en-us, qt6-wayland")
include(CPack)
