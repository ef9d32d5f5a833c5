# One static library per platform folder and per subsystem folder, one test
# binary per library. Sources are globbed so that adding a file needs no edit.

set(CORVANE_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# corvane_library(<target> DIR <folder> [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
function(corvane_library target)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       ${ARG_DIR}/*.cpp ${ARG_DIR}/*.h)
  if(NOT _srcs)
    # A folder whose first files have not landed yet still makes a target.
    set(_srcs ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${_srcs} "")
  endif()
  add_library(${target} STATIC ${_srcs})
  target_compile_options(${target} PRIVATE ${CORVANE_WARNINGS})
  # Headers are included as "base/Error.h", "core/CRPreferences.h", ...
  get_filename_component(_parent ${ARG_DIR} DIRECTORY)
  target_include_directories(${target} PUBLIC ${_parent})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  set_property(GLOBAL APPEND PROPERTY CORVANE_ALL_LIBS ${target})
endfunction()

# corvane_test(<library target> DIR <folder> [DEPS <targets...>] [LABELS <labels>])
function(corvane_test lib)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  set(_t test_${lib})
  add_executable(${_t} ${_srcs})
  target_compile_options(${_t} PRIVATE ${CORVANE_WARNINGS})
  target_include_directories(${_t} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${_t} PRIVATE ${lib} ${ARG_DEPS} corvane_testsupport GTest::gtest GTest::gmock)
  target_compile_definitions(${_t} PRIVATE
    CORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    CORVANE_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
    CORVANE_RESOURCES_DIR="${CMAKE_SOURCE_DIR}/resources"
    CORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
  set(_labels unit)
  if(ARG_LABELS)
    set(_labels ${ARG_LABELS})
  endif()
  # One CTest entry per binary keeps CTest's overhead small; gtest prints the cases.
  add_test(NAME ${_t} COMMAND ${_t} --gtest_brief=1)
  set_tests_properties(${_t} PROPERTIES LABELS "${_labels}" TIMEOUT 900)
endfunction()
