# pelorin_area_library(<name> [DIR <folder>] [EXCLUDE <regex>...] DEPS ...): the static library
# pelorin_<name> from every .cpp under <folder> (default: the current source folder) except its
# ui/ folder and the EXCLUDE patterns; include root is src/. DEPS is exactly what its sources
# include (scripts/check-layers holds it to that).
function(pelorin_area_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;EXCLUDE" ${ARGN})
  set(folder ${CMAKE_CURRENT_SOURCE_DIR})
  if(ARG_DIR)
    set(folder ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_DIR})
  endif()
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/ui/")
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${pattern}")
  endforeach()
  if(NOT srcs)
    message(FATAL_ERROR "pelorin_${name}: no sources under ${folder}")
  endif()
  add_library(pelorin_${name} STATIC ${srcs})
  target_include_directories(pelorin_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(pelorin_${name} PUBLIC ${ARG_DEPS})
endfunction()

# pelorin_area_ui_library(<area> DEPS ...): pelorin_<area>_ui from src/<area>/ui/ (Qt Widgets).
# Only called when PELORIN_WITH_UI is on.
function(pelorin_area_ui_library area)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.cpp)
  if(NOT srcs)
    message(FATAL_ERROR "pelorin_${area}_ui: no sources under ${CMAKE_CURRENT_SOURCE_DIR}/ui")
  endif()
  add_library(pelorin_${area}_ui STATIC ${srcs})
  set_target_properties(pelorin_${area}_ui PROPERTIES AUTOMOC ON)
  target_include_directories(pelorin_${area}_ui PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(pelorin_${area}_ui PUBLIC ${ARG_DEPS} Qt6::Widgets)
endfunction()

# pelorin_test_labels(<unit|slow> <area> [EXECUTABLE <target>] [TESTS <name>...] [ENVIRONMENT <var=value>...]):
# the one way a test is marked: the labels <unit|slow> and <area> (`ctest -L slow`, `ctest -L
# <area>`), on every case GoogleTest discovery finds in EXECUTABLE and on the plain TESTS. The test's
# session (tests/testkit/test-session) sets its home, runtime folder and bus and drops the
# desktop's variables after ENVIRONMENT applies: a test sets those in its command (`env NAME=value`).
function(pelorin_test_labels kind area)
  cmake_parse_arguments(ARG "" "EXECUTABLE" "TESTS;ENVIRONMENT" ${ARGN})
  if(NOT kind MATCHES "^(unit|slow)$")
    message(FATAL_ERROR "pelorin_test_labels: ${kind} is neither unit nor slow")
  endif()
  # A clean clone has no timings for ctest to order by: the slow runs start first, so that none
  # of them is left running alone at the end of a parallel run.
  # A slow case on a loaded machine takes many times what it takes alone: its bound is one only a
  # hang reaches (the plain cases keep the run's own).
  set(cost 0)
  set(bound)
  if(kind STREQUAL slow)
    set(cost 1000)
    set(bound TIMEOUT 1500)
  endif()
  if(ARG_TESTS)
    set_tests_properties(${ARG_TESTS} PROPERTIES LABELS "${kind};${area}" COST ${cost})
    if(ARG_ENVIRONMENT)
      set_tests_properties(${ARG_TESTS} PROPERTIES ENVIRONMENT "${ARG_ENVIRONMENT}")
    endif()
  endif()
  if(ARG_EXECUTABLE)
    # CMake 3.25's discovery writes list-valued properties unescaped (every item but the first is
    # lost), so the labels and the environment are set on the discovered list afterwards.
    set(list ${ARG_EXECUTABLE}_TESTS)
    set(props ${CMAKE_CURRENT_BINARY_DIR}/${ARG_EXECUTABLE}_labels.cmake)
    set(body "if(DEFINED ${list})\n  set_tests_properties(\${${list}} PROPERTIES LABELS \"${kind};${area}\" COST ${cost} ${bound})\n")
    if(ARG_ENVIRONMENT)
      string(APPEND body "  set_tests_properties(\${${list}} PROPERTIES ENVIRONMENT \"${ARG_ENVIRONMENT}\")\n")
    endif()
    string(APPEND body "endif()\n")
    file(WRITE ${props} "${body}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${props})
  endif()
endfunction()

# pelorin_area_tests(<area> DEPS ... [SLOW <glob>...] [EXCLUDE <file>...] [ENVIRONMENT <var=value>...]
#                    [SESSION_BUS]): the GoogleTest executable tests_<area> from every *.cpp under
# tests/<area>/ but the SLOW ones (label unit), and tests_<area>_slow from the SLOW ones (label slow;
# named tests_<area> when every file is slow), registered with ctest case by case. EXCLUDE files are
# in neither (an area's own helper programs). A ui/ folder beside them holds the area's window tests,
# which build on their own (they need Qt). Each case runs in a session of its own
# (tests/testkit/test-session), with a session bus of its own on which only the test's services can
# be started; SESSION_BUS says that the suite uses it.
function(pelorin_area_tests area)
  cmake_parse_arguments(ARG "SESSION_BUS" "" "DEPS;SLOW;ENVIRONMENT;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE unit_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER unit_srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/ui/")
  foreach(file IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM unit_srcs ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  endforeach()
  set(slow_srcs)
  foreach(file IN LISTS ARG_SLOW)
    file(GLOB matched CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${file})
    if(NOT matched)
      message(FATAL_ERROR "tests/${area}: no slow test matches ${file}")
    endif()
    list(APPEND slow_srcs ${matched})
  endforeach()
  if(slow_srcs)
    list(REMOVE_ITEM unit_srcs ${slow_srcs})
  endif()
  include(GoogleTest)
  foreach(kind unit slow)
    set(target tests_${area})
    if(kind STREQUAL slow AND unit_srcs)
      set(target tests_${area}_slow)
    endif()
    if(NOT ${kind}_srcs)
      continue()
    endif()
    add_executable(${target} ${${kind}_srcs})
    target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
    # GoogleTest's EXPECT macros inside an unbraced if trip -Wdangling-else.
    target_compile_options(${target} PRIVATE -Wno-dangling-else)
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} pelorin_testkit pelorin_testenv GTest::gtest GTest::gmock
                          GTest::gtest_main)
    gtest_discover_tests(${target} WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} DISCOVERY_TIMEOUT 60)
    pelorin_test_labels(${kind} ${area} EXECUTABLE ${target} ENVIRONMENT ${ARG_ENVIRONMENT})
  endforeach()
endfunction()

# pelorin_xvfb_command(<var> <WxH>): in <var>, the command prefix that runs a command in a session
# of its own (tests/testkit/test-session) on a virtual X server of its own of that size
# (tests/testkit/xvfb-session). Without Xvfb the build stops here: window tests that quietly vanish
# would let a broken window pass.
function(pelorin_xvfb_command var size)
  find_program(XVFB Xvfb REQUIRED)
  set(${var} ${PELORIN_TEST_SESSION} ${CMAKE_SOURCE_DIR}/tests/testkit/xvfb-session ${size} PARENT_SCOPE)
endfunction()

# pelorin_xvfb_test(<name> <unit|slow> <area> TARGET <exe> [SCREEN <WxH>] [SCREENSHOTS <dir>] [TIMEOUT <s>]
#                   [ARGS <arg>...] [ENV <var=value>...]): the test executable once on a virtual X server
# of its own (xvfb-session, xcb), so that modality, keys and screenshots are what a user gets; the pictures
# land in SCREENSHOTS (the build's screenshots/ folder) for people to look at.
function(pelorin_xvfb_test name kind area)
  cmake_parse_arguments(ARG "" "TARGET;SCREEN;SCREENSHOTS;TIMEOUT" "ARGS;ENV" ${ARGN})
  if(NOT ARG_SCREEN)
    set(ARG_SCREEN 1280x1024)
  endif()
  pelorin_xvfb_command(xvfb ${ARG_SCREEN})
  if(NOT ARG_SCREENSHOTS)
    set(ARG_SCREENSHOTS ${CMAKE_BINARY_DIR}/screenshots)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 900)
  endif()
  add_test(NAME ${name}
    COMMAND ${xvfb}
            env QT_QPA_PLATFORM=xcb ${ARG_ENV} PELORIN_SCREENSHOT_DIR=${ARG_SCREENSHOTS}
            $<TARGET_FILE:${ARG_TARGET}> ${ARG_ARGS})
  # A filter that selects no case (its cases moved to another executable) fails rather than
  # passing with nothing run.
  set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${CMAKE_SOURCE_DIR} TIMEOUT ${ARG_TIMEOUT}
    FAIL_REGULAR_EXPRESSION "\\[==========\\] Running 0 tests")
  pelorin_test_labels(${kind} ${area} TESTS ${name}
    ENVIRONMENT PELORIN_TESTING=1 PELORIN_SOURCE_DIR=${CMAKE_SOURCE_DIR})
endfunction()
