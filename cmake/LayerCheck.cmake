# Holds the code to its layer order and its toolkits. Run as
#   cmake -DROOT=<tree> -DRULES=<rules file> -P LayerCheck.cmake
# RULES sets
#   ORVY_MODULES        every module of src/, lowest first
#   ORVY_REACH_<module> the modules it links, directly or through others
#   ORVY_SQL_TOOLKITS   regular expressions of the files that may call the
#                       database library (sqlite3_ names)
#   ORVY_SQL_OUTSIDERS  test files that read or build a database as an
#                       outsider would (the worker's tables seen from the
#                       application, a fixture written as the worker writes it)
# A product file of src/ (tests and their helpers aside) may include its own
# module and the modules it reaches, nothing else, and never the test support.
# Everywhere in src/, worker/ and bench/, sqlite3_ appears only in a toolkit or
# an outsider, and the host's private argument decoding (host::detail) only
# inside src/host/. Every finding is listed; any finding fails.
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT OR NOT RULES)
  message(FATAL_ERROR "usage: cmake -DROOT=<tree> -DRULES=<rules> -P LayerCheck.cmake")
endif()
include(${RULES})

set(test_file "(_test\\.cpp|_test_support\\.h|test_world\\.h|_fakes\\.h)$|/testdata/|^src/testing/")
file(GLOB_RECURSE files RELATIVE ${ROOT} ${ROOT}/src/*.h ${ROOT}/src/*.cpp ${ROOT}/worker/*.h
  ${ROOT}/worker/*.cpp ${ROOT}/bench/*.h ${ROOT}/bench/*.cpp)
list(SORT files)
set(findings)
foreach(file ${files})
  file(READ ${ROOT}/${file} text)

  string(FIND "${text}" "sqlite3_" at)
  if(at GREATER -1 AND NOT file IN_LIST ORVY_SQL_OUTSIDERS)
    set(toolkit FALSE)
    foreach(pattern ${ORVY_SQL_TOOLKITS})
      if(file MATCHES "${pattern}")
        set(toolkit TRUE)
      endif()
    endforeach()
    if(NOT toolkit)
      list(APPEND findings "${file}: the database library is used outside its toolkits")
    endif()
  endif()
  string(FIND "${text}" "host::detail" at)
  if(at GREATER -1 AND NOT file MATCHES "^src/host/")
    list(APPEND findings "${file}: host::detail is used outside the host")
  endif()

  # Tests, their fixtures and their helpers may reach any module.
  if(NOT file MATCHES "^src/[^/]+/" OR file MATCHES "${test_file}")
    continue()
  endif()
  string(REGEX REPLACE "^src/([^/]+)/.*$" "\\1" module "${file}")
  if(NOT module IN_LIST ORVY_MODULES)
    continue()
  endif()
  string(REGEX MATCHALL "#[ \t]*include[ \t]*\"[^/\"\n]+/[^\"\n]*\"" includes "${text}")
  foreach(include ${includes})
    string(REGEX REPLACE "^#[ \t]*include[ \t]*\"([^/]+)/.*$" "\\1" target "${include}")
    if(target STREQUAL "testing")
      list(APPEND findings "${file}: product code includes test support (${include})")
    elseif(NOT target STREQUAL module AND target IN_LIST ORVY_MODULES AND NOT target IN_LIST ORVY_REACH_${module})
      list(APPEND findings "${file}: ${module} includes ${target}, which it does not link (${include})")
    endif()
  endforeach()
endforeach()

foreach(finding ${findings})
  message(NOTICE "${finding}")
endforeach()
if(findings)
  list(LENGTH findings count)
  message(FATAL_ERROR "${count} findings against the layer order and the toolkits")
endif()
