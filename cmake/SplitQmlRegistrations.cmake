# Splits the QML type registration source qmltyperegistrar writes into PARTS sources of about
# as many types each, and one more that keeps the module's registration function and calls the
# parts in the original order. Each part still includes every header, but instantiates the
# registration templates of its own types only: those templates are most of the one source's
# compile, which a module of this many types takes past the compile limit.
#
#   cmake -DINPUT=<generated .cpp> -DOUTPUT_PREFIX=<path prefix> -DPARTS=<n> -P SplitQmlRegistrations.cmake
#
# writes <prefix>_main.cpp and <prefix>_0.cpp ... <prefix>_<n-1>.cpp, each only when its text
# changed, so an unchanged registration compiles nothing again.

file(READ ${INPUT} text)
# CMake lists split on semicolons, which end every statement here.
string(REPLACE ";" "@SEMICOLON@" text "${text}")

string(REGEX MATCH "(Q_QMLTYPE_EXPORT )?void (qml_register_types_[A-Za-z0-9_]+)\\(\\)[ \n]*{\n" signature "${text}")
if(NOT signature)
  message(FATAL_ERROR "${INPUT}: no qml_register_types_ function; qmltyperegistrar's output changed")
endif()
set(function_name ${CMAKE_MATCH_2})
string(FIND "${text}" "${signature}" body_start)
string(SUBSTRING "${text}" 0 ${body_start} preamble)
string(LENGTH "${signature}" signature_length)
math(EXPR body_start "${body_start} + ${signature_length}")
string(SUBSTRING "${text}" ${body_start} -1 rest)
string(FIND "${rest}" "\n}\n" body_end)
if(body_end EQUAL -1)
  message(FATAL_ERROR "${INPUT}: the registration function does not end; qmltyperegistrar's output changed")
endif()
string(SUBSTRING "${rest}" 0 ${body_end} body)
math(EXPR after_body "${body_end} + 3")
string(SUBSTRING "${rest}" ${after_body} -1 epilogue)

# The registration statements, one a line. The module's own registration stays in the main part,
# after every type.
string(REGEX MATCHALL "[^\n]+" statements "${body}")
set(types "")
set(module_statements "")
foreach(statement IN LISTS statements)
  if(statement MATCHES "qmlRegisterModule")
    string(APPEND module_statements "${statement}\n")
  else()
    list(APPEND types "${statement}")
  endif()
endforeach()
list(LENGTH types count)
math(EXPR per_part "(${count} + ${PARTS} - 1) / ${PARTS}")

# Only the Qt includes go into the main part; the parts keep the preamble whole (every type's
# header and the export macro).
string(REGEX MATCHALL "#include <Qt[A-Za-z]+/[^>\n]+>\n" qt_includes "${preamble}")
string(REPLACE ";" "" qt_includes "${qt_includes}")

function(write_if_changed path content)
  string(REPLACE "@SEMICOLON@" ";" content "${content}")
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE ${path} "${content}")
endfunction()

set(declarations "")
set(calls "")
math(EXPR last "${PARTS} - 1")
foreach(part RANGE ${last})
  math(EXPR first "${part} * ${per_part}")
  set(part_body "")
  if(first LESS count)
    list(SUBLIST types ${first} ${per_part} chunk)
    foreach(statement IN LISTS chunk)
      string(APPEND part_body "${statement}\n")
    endforeach()
  endif()
  set(part_function ${function_name}_part_${part})
  write_if_changed(${OUTPUT_PREFIX}_${part}.cpp
    "${preamble}void ${part_function}()\n{\n${part_body}}\n")
  string(APPEND declarations "void ${part_function}()@SEMICOLON@\n")
  string(APPEND calls "    ${part_function}()@SEMICOLON@\n")
endforeach()

write_if_changed(${OUTPUT_PREFIX}_main.cpp
  "${qt_includes}
#if !defined(QT_STATIC)
#define Q_QMLTYPE_EXPORT Q_DECL_EXPORT
#else
#define Q_QMLTYPE_EXPORT
#endif

${declarations}
Q_QMLTYPE_EXPORT void ${function_name}()
{
${calls}${module_statements}}
${epilogue}")
