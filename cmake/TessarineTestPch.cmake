# Precompiled headers for the test programs, the fuzz targets and the benchmarks. Most of such a
# source's compile is parsing GoogleTest or Google Benchmark, Qt and QCoro; each of these headers is
# parsed once here and every program reuses the result.
#
# A reused precompiled header must be built with the same code-generation options as its users
# (clang refuses one built for position-independent code in an executable built as PIE, or
# without -pthread for a user with it) and with no macro its users define otherwise. So each owner
# is an object library compiled as an executable's sources are, and links the libraries its users
# link but not Qt6::Test, whose QT_TESTCASE_BUILDDIR differs in every folder: Qt Test's headers
# come by include path alone.
#
# tessarine_use_test_pch(<target> <libs...>) and tessarine_use_bench_pch(<target> <libs...>) pick
# the header set from what the target links: the application's set for anything that links the
# application library (or its test support), the speech library's for anything that links only
# the speech library. A library given one is built as position-independent executable code, so it
# belongs in test programs only.
#
# The test programs' own code (tests, their support libraries, the fuzz targets' corpus replays)
# is compiled without optimization: what it drives, the two libraries and the application, is
# built at the build's level (-O1 in the test preset, -O2 as shipped), and a test body runs once,
# so optimizing it costs a third of its compile and buys nothing. The benchmarks keep the build's
# optimization (the bench preset's -O2); their timings are the point.

function(tessarine_test_pch_owner name)
  set(stub ${CMAKE_BINARY_DIR}/${name}.cpp)
  if(NOT EXISTS ${stub})
    file(WRITE ${stub} "// The source of a precompiled-header owner: its headers are the point.\n")
  endif()
  add_library(${name} OBJECT ${stub})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  target_compile_options(${name} PRIVATE -fPIE -pthread)
endfunction()

set(tessarine_std_headers
  <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdio> <cstdlib> <cstring>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream>
  <string> <string_view> <thread> <unordered_map> <utility> <variant> <vector>)
set(tessarine_qt_headers
  <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QElapsedTimer> <QFile> <QFileInfo>
  <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QJsonValue> <QList> <QObject>
  <QPointer> <QProcess> <QRegularExpression> <QSet> <QString> <QStringList> <QTemporaryDir>
  <QTimer> <QTimeZone> <QUrl> <QUrlQuery> <QUuid> <QVariant>
  <QGuiApplication> <QColor> <QImage>
  <QNetworkAccessManager> <QNetworkReply>
  <QQmlEngine> <QtQml/qqmlregistration.h> <QQuickItem> <QQuickWindow>
  <QCoroTask> <QCoroNetworkReply> <QCoroSignal> <QCoroTimer>)
find_package(nlohmann_json REQUIRED)

# A precompiled header and its users must agree on optimization (it sets __OPTIMIZE__), so the
# owners of the tests' headers are compiled as the tests are.
#
# Unoptimized, every inline function a test calls (Qt's among them) is emitted out of line, and a
# test program exports its symbols (for the modules it opens). LibTorch's own dependencies load Qt
# 5, whose copies of the same inline functions would then bind to the program's Qt 6 ones and
# crash before main: the program's inline functions stay its own.
function(tessarine_test_code_options target prefix)
  if(prefix STREQUAL "test")
    target_compile_options(${target} PRIVATE -O0 -fvisibility-inlines-hidden)
  endif()
endfunction()

# The pair of owners of one framework: murmeltide_<prefix>_pch for the speech library's programs and
# tessarine_<prefix>_pch for the application's.
function(tessarine_framework_pch_owners prefix framework_lib framework_header)
  tessarine_test_pch_owner(murmeltide_${prefix}_pch)
  tessarine_test_code_options(murmeltide_${prefix}_pch ${prefix})
  target_link_libraries(murmeltide_${prefix}_pch PRIVATE ${framework_lib} nlohmann_json::nlohmann_json)
  target_precompile_headers(murmeltide_${prefix}_pch PRIVATE
    ${framework_header} ${tessarine_std_headers} <nlohmann/json.hpp>)
  if(TESSARINE_BUILD_APP)
    tessarine_test_pch_owner(tessarine_${prefix}_pch)
    tessarine_test_code_options(tessarine_${prefix}_pch ${prefix})
    target_link_libraries(tessarine_${prefix}_pch PRIVATE ${framework_lib}
      Qt6::Core Qt6::Gui Qt6::Qml Qt6::Quick Qt6::Network Qt6::Concurrent Qt6::DBus
      QCoro6::Core QCoro6::Network QCoro6::Qml)
    target_precompile_headers(tessarine_${prefix}_pch PRIVATE
      ${framework_header} ${tessarine_std_headers} ${tessarine_qt_headers} ${ARGN})
  endif()
endfunction()

if(TESSARINE_BUILD_TESTS)
  tessarine_framework_pch_owners(test GTest::gtest <gtest/gtest.h> <QSignalSpy> <QTest>)
  if(TARGET tessarine_test_pch)
    target_include_directories(tessarine_test_pch PRIVATE
      $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
  endif()
endif()
if(TESSARINE_BUILD_BENCH)
  tessarine_framework_pch_owners(bench benchmark::benchmark <benchmark/benchmark.h>)
endif()

function(tessarine_reuse_pch target prefix)
  if(NOT TARGET ${target})
    return()
  endif()
  set(owner "")
  foreach(lib ${ARGN})
    if(lib STREQUAL "tessarine_lib" OR lib STREQUAL "tessarine_testsupport")
      set(owner tessarine_${prefix}_pch)
      break()
    elseif(lib STREQUAL "murmeltide")
      set(owner murmeltide_${prefix}_pch)
    endif()
  endforeach()
  if(owner AND TARGET ${owner})
    target_precompile_headers(${target} REUSE_FROM ${owner})
    tessarine_test_code_options(${target} ${prefix})
    # Some programs get -pthread from a library's flags (GStreamer's); the header must be built
    # with it too, so every user has it.
    target_compile_options(${target} PRIVATE -pthread)
    # A test's own helper library goes only into test programs: built as they are, it can reuse
    # their header.
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "EXECUTABLE")
      set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${target} PRIVATE -fPIE)
    endif()
  endif()
endfunction()

function(tessarine_use_test_pch target)
  tessarine_reuse_pch(${target} test ${ARGN})
endfunction()

function(tessarine_use_bench_pch target)
  tessarine_reuse_pch(${target} bench ${ARGN})
endfunction()
