# The test programs, all made the same way: GoogleTest linked, the headers every test file
# parses (GoogleTest, the standard library, and Qt where the program uses it) precompiled once
# and shared by the programs whose compile flags agree, and each case registered with ctest.
#
#   romwell_add_test_program(<target>
#     SOURCES <file>...             the test files
#     [LIBRARIES <target>...]       what they test and the helpers they use
#     [QT]                          the program uses Qt Core, Network and SerialPort (and no
#                                   other Qt module): it shares the Qt test programs' headers
#     [HEADERS <header>...]         headers of its own to precompile, with the common ones
#                                   (a program whose flags agree with neither shared set, such
#                                   as one linking Qt Widgets)
#     [TEST_PROPERTIES <prop> <value>...])   set on each of its tests
#
# A program made with add_executable and registered with romwell_add_gtest gets a precompiled
# header of its own with the common headers.
#
# ROMWELL_PRECOMPILE_HEADERS=OFF compiles every file on its own (to check that each includes
# what it uses).
option(ROMWELL_PRECOMPILE_HEADERS "Precompile the headers the test programs share" ON)

include(GoogleTest)

# What nearly every test file includes.
set(ROMWELL_TEST_COMMON_HEADERS
  <gtest/gtest.h>
  <algorithm> <chrono> <cstdint> <cstdio> <cstdlib> <filesystem> <fstream> <functional> <map>
  <memory> <optional> <set> <sstream> <string> <string_view> <thread> <vector>)
# What the Qt test programs' files include from Qt Core and Network.
set(ROMWELL_TEST_QT_HEADERS
  <QByteArray> <QCoreApplication> <QDateTime> <QJsonArray> <QJsonDocument> <QJsonObject>
  <QObject> <QRegularExpression> <QString> <QStringList> <QTcpServer> <QTcpSocket> <QTimer>)

# The target whose precompiled headers the programs of one kind reuse: an object library of
# one empty file, with the same flags as those programs (the compiler refuses a precompiled
# header made with other flags, and -Winvalid-pch says so).
function(_romwell_test_pch_host kind out)
  set(host romwell_test_headers_${kind})
  if(NOT TARGET ${host})
    set(source ${CMAKE_BINARY_DIR}/romwell_test_headers_${kind}.cpp)
    if(NOT EXISTS ${source})
      file(WRITE ${source} "// Only the precompiled headers of the ${kind} test programs.\n")
    endif()
    add_library(${host} OBJECT ${source})
    target_link_libraries(${host} PRIVATE GTest::gtest)
    set(headers ${ROMWELL_TEST_COMMON_HEADERS})
    if(kind STREQUAL "qt")
      target_link_libraries(${host} PRIVATE Qt6::Core Qt6::Network Qt6::SerialPort)
      list(APPEND headers ${ROMWELL_TEST_QT_HEADERS})
    endif()
    target_precompile_headers(${host} PRIVATE ${headers})
  endif()
  set(${out} ${host} PARENT_SCOPE)
endfunction()

# Gives `target` the common headers precompiled, unless it has precompiled headers already.
function(_romwell_test_pch_own target)
  if(NOT ROMWELL_PRECOMPILE_HEADERS)
    return()
  endif()
  get_target_property(own ${target} PRECOMPILE_HEADERS)
  get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
  if(NOT own AND NOT reused)
    target_precompile_headers(${target} PRIVATE ${ROMWELL_TEST_COMMON_HEADERS} ${ARGN})
  endif()
endfunction()

# Runs a test program under ctest: each test on its own where it is cheap, the whole program as
# one test in a cross build (each start of the emulator costs a second; only failures and the
# count are told).
function(romwell_add_gtest target)
  _romwell_test_pch_own(${target})
  if(CMAKE_CROSSCOMPILING)
    add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 ${ARGN})
  endif()
endfunction()

function(romwell_add_test_program target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "QT" "" "SOURCES;LIBRARIES;HEADERS;TEST_PROPERTIES")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "romwell_add_test_program(${target}): unknown ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT arg_SOURCES)
    message(FATAL_ERROR "romwell_add_test_program(${target}): no SOURCES")
  endif()
  add_executable(${target} ${arg_SOURCES})
  target_link_libraries(${target} PRIVATE ${arg_LIBRARIES} GTest::gtest GTest::gtest_main)
  if(ROMWELL_PRECOMPILE_HEADERS)
    if(arg_HEADERS)
      _romwell_test_pch_own(${target} ${arg_HEADERS})
    else()
      set(kind plain)
      if(arg_QT)
        set(kind qt)
        # The same Qt modules as the shared headers were made with, whatever it links.
        target_link_libraries(${target} PRIVATE Qt6::Core Qt6::Network Qt6::SerialPort)
      endif()
      _romwell_test_pch_host(${kind} host)
      target_precompile_headers(${target} REUSE_FROM ${host})
    endif()
  endif()
  if(arg_TEST_PROPERTIES)
    romwell_add_gtest(${target} PROPERTIES ${arg_TEST_PROPERTIES})
  else()
    romwell_add_gtest(${target})
  endif()
endfunction()
