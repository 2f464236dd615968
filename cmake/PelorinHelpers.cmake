# pelorin_area_library(<area> DEPS ...): the static library pelorin_<area> from every .cpp
# under src/<area>/ except its ui/ folder; include root is src/.
function(pelorin_area_library area)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/ui/")
  if(NOT srcs)
    # An area whose sources are still to come links as an empty library.
    set(empty ${CMAKE_BINARY_DIR}/generated/empty_${area}.cpp)
    file(WRITE ${empty} "")
    set(srcs ${empty})
  endif()
  add_library(pelorin_${area} STATIC ${srcs})
  target_include_directories(pelorin_${area} PUBLIC ${CMAKE_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(pelorin_${area} PUBLIC ${ARG_DEPS})
endfunction()

# pelorin_area_ui_library(<area> DEPS ...): pelorin_<area>_ui from src/<area>/ui/ (Qt).
function(pelorin_area_ui_library area)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.cpp)
  if(NOT srcs OR NOT PELORIN_WITH_UI)
    return()
  endif()
  add_library(pelorin_${area}_ui STATIC ${srcs})
  set_target_properties(pelorin_${area}_ui PROPERTIES AUTOMOC ON)
  target_include_directories(pelorin_${area}_ui PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(pelorin_${area}_ui PUBLIC ${ARG_DEPS} Qt6::Widgets)
endfunction()

# pelorin_area_tests(<area> DEPS ... [LABELS ...]): one GoogleTest executable tests_<area>
# from every *.cpp in tests/<area>/, registered with ctest case by case.
function(pelorin_area_tests area)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(tests_${area} ${srcs})
  # GoogleTest's EXPECT macros inside an unbraced if trip -Wdangling-else.
  target_compile_options(tests_${area} PRIVATE -Wno-dangling-else)
  target_link_libraries(tests_${area} PRIVATE ${ARG_DEPS} pelorin_testkit pelorin_testenv GTest::gtest GTest::gmock GTest::gtest_main)
  include(GoogleTest)
  set(labels unit ${area})
  if(ARG_LABELS)
    set(labels ${ARG_LABELS} ${area})
  endif()
  # One label joined with ":" so both `ctest -L unit` and `ctest -L <area>` select it (ctest
  # matches labels as regular expressions; list-valued properties do not survive discovery).
  list(JOIN labels ":" label)
  gtest_discover_tests(tests_${area}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    PROPERTIES LABELS "${label}"
    DISCOVERY_TIMEOUT 60)
endfunction()
