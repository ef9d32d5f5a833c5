# One static library per platform folder and per library folder of a
# subsystem, one test binary per library. Sources are globbed so that adding a
# file needs no edit. A library is named after its folder: corvane_ and the
# path below src/ ("core/services" -> corvane_core_services).
#
# Each library exposes only its own folder: its include root in the build tree
# holds one link named after the folder ("core/services" -> src/core/services),
# so "core/services/CRPreferences.h" resolves only for targets that link
# corvane_core_services. The layers are written to corvane-layers.txt in the build
# folder for scripts/check-includes.

set(CORVANE_WARNINGS -Wall -Wextra -Wno-unused-parameter)
# GCC 12's flow warnings fire at -O2 inside the standard library's own
# inlined string, vector, optional and variant code (short-string copies,
# moved-from variants), with bounds near 2^63 that no path reaches; they
# drown a real warning in a Release build's log. Clang and the sanitizer
# builds still check these paths.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  list(APPEND CORVANE_WARNINGS -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict -Wno-array-bounds
       -Wno-maybe-uninitialized)
endif()
set(CORVANE_INCLUDE_ROOTS ${CMAKE_BINARY_DIR}/include)

# Most of a translation unit's time goes to the standard library's and the
# test framework's headers, not to our code, so sources are compiled in
# batches (one unity file per batch). Turn it off to find a missing include.
option(CORVANE_UNITY_BUILD "Compile the sources of each target in batches" ON)
# Batches of 16 rather than 8 took 7% less compile time over the libraries
# and tests: fewer batches read the same headers again. CI's build, always a
# cold one, takes 32 (scripts/build).
set(CORVANE_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per batch of a unity build")
# Sources that must be compiled on their own: they set macros that change how
# a library's headers read, or their file-local names (anonymous namespace,
# static) clash with those of another source of the same target. Prefer
# renaming the file-local name; list a file here when that is not yet done.
set(CORVANE_UNITY_EXCLUDE
  ${CMAKE_SOURCE_DIR}/src/signin/screens/CRQRCodeImageScanner.cpp
  ${CMAKE_SOURCE_DIR}/src/core/services/CRResourceHelper.cpp
  ${CMAKE_SOURCE_DIR}/src/server/CRDataTransferManager.cpp
  ${CMAKE_SOURCE_DIR}/src/signin/screens/CRUserInfoViewController.cpp
  ${CMAKE_SOURCE_DIR}/apps/sample-server/BriefingHistoryService.cpp
  ${CMAKE_SOURCE_DIR}/tests/platform/sec/PKCS12Test.cpp
  ${CMAKE_SOURCE_DIR}/tests/src/app/model/CRPersistencyTest.cpp)

# The standard headers that nearly every source reads are parsed once into a
# precompiled header that every library shares, rather than once per batch.
# Turn it off, with the unity build, to find a missing standard include.
option(CORVANE_PRECOMPILE_HEADERS "Precompile the standard headers the libraries share" ON)
set(CORVANE_STANDARD_HEADERS
  <algorithm> <atomic> <chrono> <cstdint> <deque> <filesystem> <fstream> <functional> <map> <memory>
  <mutex> <optional> <set> <sstream> <string> <string_view> <thread> <unordered_map> <variant> <vector>)
# Libraries whose compile flags differ from the shared header's: GLib's
# -pthread (the keychain) changes what the standard headers read.
set(CORVANE_LIBRARY_PCH_EXCLUDE platform_sec platform_media)

function(corvane_library_pch target)
  if(NOT CORVANE_PRECOMPILE_HEADERS OR target IN_LIST CORVANE_LIBRARY_PCH_EXCLUDE)
    return()
  endif()
  if(NOT TARGET corvane_library_pch)
    set(_src ${CMAKE_BINARY_DIR}/corvane_library_pch.cpp)
    file(CONFIGURE OUTPUT ${_src} CONTENT "")
    add_library(corvane_library_pch OBJECT ${_src})
    target_compile_options(corvane_library_pch PRIVATE ${CORVANE_WARNINGS})
    target_precompile_headers(corvane_library_pch PRIVATE ${CORVANE_STANDARD_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM corvane_library_pch)
endfunction()

function(corvane_speed_up target)
  if(CORVANE_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE ${CORVANE_UNITY_BATCH_SIZE})
    # In a batch every source is an included file, so gcc takes a class of an
    # anonymous namespace used by another class (a test fixture and its
    # tests) for one leaking out of a header.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
    get_target_property(_srcs ${target} SOURCES)
    foreach(_src IN LISTS _srcs)
      if(_src IN_LIST CORVANE_UNITY_EXCLUDE)
        set_source_files_properties(${_src} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
endfunction()

# corvane_embed_text(<target> NAMESPACE <ns> FILES <file>... NAMES <name>...)
# The texts of the files (scripts a library hands to a browser, kept as files
# so that they read and lint as what they are) as functions <ns>::<name>()
# answering a std::string_view, in a source written at build time by
# cmake/EmbedText.cmake and compiled into <target>; a changed file rewrites it.
function(corvane_embed_text target)
  cmake_parse_arguments(ARG "" "NAMESPACE" "FILES;NAMES" ${ARGN})
  set(_out ${CMAKE_CURRENT_BINARY_DIR}/${target}_embedded_text.cpp)
  string(REPLACE ";" "|" _inputs "${ARG_FILES}")
  string(REPLACE ";" "|" _names "${ARG_NAMES}")
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -DINPUTS=${_inputs} -DNAMES=${_names} -DNAMESPACE=${ARG_NAMESPACE} -DOUTPUT=${_out}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
    DEPENDS ${ARG_FILES} ${PROJECT_SOURCE_DIR}/cmake/EmbedText.cmake
    COMMENT "Embedding the texts of ${target}"
    VERBATIM)
  set_source_files_properties(${_out} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON SKIP_PRECOMPILE_HEADERS ON)
  target_sources(${target} PRIVATE ${_out})
endfunction()

# corvane_library(<target> DIR <folder> [DEPS <targets...>] [PRIVATE_DEPS <targets...>])
# The folder's path below the calling CMakeLists.txt is its include prefix.
# Files in a subfolder that another library owns ("app/theme" inside "app")
# belong to that library only, whichever is declared first.
function(corvane_library target)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(RELATIVE_PATH _prefix ${CMAKE_CURRENT_SOURCE_DIR} ${ARG_DIR})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS
       ${ARG_DIR}/*.cpp ${ARG_DIR}/*.h)
  get_property(_claimed GLOBAL PROPERTY CORVANE_LIBRARY_DIRS)
  foreach(_claim IN LISTS _claimed)
    string(REPLACE "|" ";" _claim "${_claim}")
    list(GET _claim 0 _other)
    list(GET _claim 1 _dir)
    string(FIND "${_dir}/" "${ARG_DIR}/" _dir_inside)
    string(FIND "${ARG_DIR}/" "${_dir}/" _arg_inside)
    if(_dir_inside EQUAL 0)
      list(FILTER _srcs EXCLUDE REGEX "^${_dir}/")
    elseif(_arg_inside EQUAL 0)
      get_target_property(_other_srcs ${_other} SOURCES)
      list(FILTER _other_srcs EXCLUDE REGEX "^${ARG_DIR}/")
      set_property(TARGET ${_other} PROPERTY SOURCES ${_other_srcs})
    endif()
  endforeach()
  set_property(GLOBAL APPEND PROPERTY CORVANE_LIBRARY_DIRS "${target}|${ARG_DIR}")
  if(NOT _srcs)
    # A folder whose first files have not landed yet still makes a target.
    set(_srcs ${CMAKE_CURRENT_BINARY_DIR}/${target}_empty.cpp)
    file(WRITE ${_srcs} "")
  endif()
  add_library(${target} STATIC ${_srcs})
  target_compile_options(${target} PRIVATE ${CORVANE_WARNINGS})
  set(_root ${CORVANE_INCLUDE_ROOTS}/${target})
  get_filename_component(_link_parent ${_root}/${_prefix} DIRECTORY)
  file(MAKE_DIRECTORY ${_link_parent})
  file(CREATE_LINK ${ARG_DIR} ${_root}/${_prefix} SYMBOLIC)
  target_include_directories(${target} PUBLIC ${_root})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  corvane_speed_up(${target})
  corvane_library_pch(${target})
  set_property(GLOBAL APPEND PROPERTY CORVANE_ALL_LIBS ${target})
  set_property(GLOBAL APPEND PROPERTY CORVANE_LAYER_ENTRIES "${target}|${_prefix}|${ARG_DIR}")
endfunction()

# What every test binary is compiled with; the precompiled headers are made
# with the same, so that every binary can use them.
# Test code is compiled with little optimisation whatever the build type: it
# mostly calls into the libraries, which keep theirs. gtest's macro-heavy
# bodies compile in about half their -O2 time at gcc's -Og; clang's -Og is its
# -O1, three times as slow on them as its -O0.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  set(CORVANE_TEST_OPTIMIZATION -O0)
else()
  set(CORVANE_TEST_OPTIMIZATION -Og)
endif()
function(corvane_test_settings target)
  target_compile_options(${target} PRIVATE ${CORVANE_WARNINGS} ${CORVANE_TEST_OPTIMIZATION})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${target} PRIVATE
    CORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    CORVANE_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures"
    CORVANE_RESOURCES_DIR="${CMAKE_SOURCE_DIR}/resources"
    CORVANE_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()

# The test framework's headers and the standard headers every test reads,
# precompiled once for all test binaries.
function(corvane_test_pch)
  if(TARGET corvane_test_pch)
    return()
  endif()
  set(_src ${CMAKE_BINARY_DIR}/corvane_test_pch.cpp)
  file(WRITE ${_src} "")
  add_library(corvane_test_pch OBJECT ${_src})
  corvane_test_settings(corvane_test_pch)
  target_link_libraries(corvane_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_precompile_headers(corvane_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h> ${CORVANE_STANDARD_HEADERS})
endfunction()

# corvane_test(<library target> DIR <folder> [NAME <binary>] [DEPS <targets...>] [LABELS <labels>])
# A library whose tests live in several folders names each binary apart.
function(corvane_test lib)
  cmake_parse_arguments(ARG "" "DIR;NAME;SHARDS" "DEPS;LABELS" ${ARGN})
  file(GLOB_RECURSE _srcs CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  # As with libraries, a subfolder that another test binary owns
  # ("documents/index" inside "documents") belongs to that binary only.
  get_property(_claimed GLOBAL PROPERTY CORVANE_TEST_DIRS)
  foreach(_claim IN LISTS _claimed)
    string(REPLACE "|" ";" _claim "${_claim}")
    list(GET _claim 0 _other)
    list(GET _claim 1 _dir)
    string(FIND "${_dir}/" "${ARG_DIR}/" _dir_inside)
    string(FIND "${ARG_DIR}/" "${_dir}/" _arg_inside)
    if(_dir_inside EQUAL 0)
      list(FILTER _srcs EXCLUDE REGEX "^${_dir}/")
    elseif(_arg_inside EQUAL 0 AND TARGET ${_other})
      get_target_property(_other_srcs ${_other} SOURCES)
      list(FILTER _other_srcs EXCLUDE REGEX "^${ARG_DIR}/")
      set_property(TARGET ${_other} PROPERTY SOURCES ${_other_srcs})
    endif()
  endforeach()
  if(NOT _srcs)
    return()
  endif()
  corvane_test_pch()
  set(_t test_${lib})
  if(ARG_NAME)
    set(_t ${ARG_NAME})
  endif()
  set_property(GLOBAL APPEND PROPERTY CORVANE_TEST_DIRS "${_t}|${ARG_DIR}")
  add_executable(${_t} ${_srcs})
  corvane_test_settings(${_t})
  target_link_libraries(${_t} PRIVATE ${lib} ${ARG_DEPS} corvane_testsupport GTest::gtest GTest::gmock)
  corvane_speed_up(${_t})
  target_precompile_headers(${_t} REUSE_FROM corvane_test_pch)
  set(_labels unit)
  if(ARG_LABELS)
    set(_labels ${ARG_LABELS})
  endif()
  # One CTest entry per binary keeps CTest's overhead small; gtest prints the cases.
  corvane_add_gtest(${_t} "${_labels}" 900 "${ARG_SHARDS}")
  set_property(GLOBAL APPEND PROPERTY CORVANE_LAYER_ENTRIES "${_t}|-|${ARG_DIR}")
endfunction()

# The CTest entries of a gtest binary: one, or with `shards` above 1 that many,
# each running its share of the cases (gtest's own sharding), so that a long
# binary does not hold up a run on few cores.
function(corvane_add_gtest target labels timeout shards)
  if(NOT shards OR shards LESS 2)
    add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${target} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout})
    return()
  endif()
  math(EXPR _last "${shards} - 1")
  foreach(_i RANGE ${_last})
    add_test(NAME ${target}_${_i} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${target}_${_i} PROPERTIES LABELS "${labels}" TIMEOUT ${timeout}
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${_i}")
  endforeach()
endfunction()

# Writes corvane-layers.txt once every folder has declared its targets: one
# line per library or test binary, "target<TAB>include prefix<TAB>folder<TAB>
# the targets it links directly", the links as the generator resolves them,
# so links added later with target_link_libraries count too; a library's line
# ends in "<TAB>the targets it links PUBLIC", which its consumers compile
# with (the PRIVATE ones stand in its interface as $<LINK_ONLY:...>, left out).
function(corvane_write_layers)
  get_property(_entries GLOBAL PROPERTY CORVANE_LAYER_ENTRIES)
  set(_content "")
  foreach(_entry IN LISTS _entries)
    string(REPLACE "|" ";" _fields "${_entry}")
    list(GET _fields 0 _target)
    list(GET _fields 1 _prefix)
    list(GET _fields 2 _dir)
    file(RELATIVE_PATH _dir ${CMAKE_SOURCE_DIR} ${_dir})
    set(_public "")
    if(NOT _prefix STREQUAL "-")
      get_target_property(_interface ${_target} INTERFACE_LINK_LIBRARIES)
      if(_interface)
        list(FILTER _interface EXCLUDE REGEX "^\\$<LINK_ONLY:")
        list(JOIN _interface " " _public)
      endif()
      set(_public "\t${_public}")
    endif()
    string(APPEND _content
      "${_target}\t${_prefix}\t${_dir}\t$<JOIN:$<TARGET_PROPERTY:${_target},LINK_LIBRARIES>, >${_public}\n")
  endforeach()
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/corvane-layers.txt CONTENT "${_content}")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL corvane_write_layers)
