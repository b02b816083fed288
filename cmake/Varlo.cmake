# Project-wide helpers.

# Layers. Each library sees, through an include root of its own in the build
# tree, only what its layer may include: the root holds links to exactly the
# entries listed (paths below the source root), so that an include climbing a
# layer fails to compile. A library hands its root on to what links it.
set(VARLO_SEES_platform-base platform/result.h platform/os platform/text)
set(VARLO_SEES_platform platform)
set(VARLO_SEES_shared-signin shared-signin platform/result.h platform/os platform/text)
set(VARLO_SEES_edition edition)
set(VARLO_SEES_assets assets platform)
set(VARLO_SEES_manifest manifest edition assets platform)
set(VARLO_SEES_app src shared-signin manifest edition assets platform)
# What a layer's tests see besides the layer: the harness, and the test
# edition's settings for the sign-in library's calls.
set(VARLO_TEST_SEES_shared-signin tests edition)
set(VARLO_TEST_SEES_app tests)

# The layer of the folder `dir`: "all" (the whole source tree) for tests/,
# bench/ and anything else outside the layers.
function(varlo_layer_of dir out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${dir})
  set(layer all)
  if(rel MATCHES "^platform/(os|text)(/|$)")
    set(layer platform-base)
  elseif(rel MATCHES "^platform(/|$)")
    set(layer platform)
  elseif(rel MATCHES "^(shared-signin|edition|assets|manifest)(/|$)")
    set(layer ${CMAKE_MATCH_1})
  elseif(rel MATCHES "^src(/|$)")
    set(layer app)
  endif()
  set(${out} ${layer} PARENT_SCOPE)
endfunction()

# varlo_include_root(out name entries...): the include root holding links to
# the entries, made at configure time. Its folder is named after the entries too,
# so a changed list gets a fresh root.
function(varlo_include_root out name)
  list(JOIN ARGN "," key)
  string(MD5 hash "${key}")
  string(SUBSTRING ${hash} 0 8 hash)
  set(root ${PROJECT_BINARY_DIR}/include/${name}-${hash})
  foreach(entry IN LISTS ARGN)
    get_filename_component(parent ${root}/${entry} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT IS_SYMLINK ${root}/${entry})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${entry} ${root}/${entry} SYMBOLIC)
    endif()
  endforeach()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# varlo_layer_root(layer out [TESTS]): the include root of `layer`, or of its tests.
function(varlo_layer_root layer out)
  cmake_parse_arguments(ARG "TESTS" "" "" ${ARGN})
  if(layer STREQUAL "all")
    set(${out} ${PROJECT_SOURCE_DIR} PARENT_SCOPE)
    return()
  endif()
  if(NOT DEFINED VARLO_SEES_${layer})
    message(FATAL_ERROR "unknown layer `${layer}`")
  endif()
  set(entries ${VARLO_SEES_${layer}})
  set(name ${layer})
  if(ARG_TESTS)
    list(APPEND entries ${VARLO_TEST_SEES_${layer}})
    set(name ${layer}-tests)
  endif()
  varlo_include_root(root ${name} ${entries})
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# varlo_use_layer(target [LAYER layer] [TESTS] [PUBLIC]): gives the target its
# layer's include root (by default the layer of the current folder).
function(varlo_use_layer target)
  cmake_parse_arguments(ARG "TESTS;PUBLIC" "LAYER" "" ${ARGN})
  if(NOT ARG_LAYER)
    varlo_layer_of(${CMAKE_CURRENT_SOURCE_DIR} ARG_LAYER)
  endif()
  if(ARG_TESTS)
    varlo_layer_root(${ARG_LAYER} root TESTS)
  else()
    varlo_layer_root(${ARG_LAYER} root)
  endif()
  if(ARG_PUBLIC)
    target_include_directories(${target} PUBLIC ${root})
  else()
    target_include_directories(${target} PRIVATE ${root})
  endif()
endfunction()

# varlo_library(name SOURCES... [LAYER layer] [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
function(varlo_library name)
  cmake_parse_arguments(ARG "" "LAYER" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  if(ARG_LAYER)
    varlo_use_layer(${name} LAYER ${ARG_LAYER} PUBLIC)
  else()
    varlo_use_layer(${name} PUBLIC)
  endif()
  target_compile_options(${name} PRIVATE ${VARLO_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

set(VARLO_HARNESS ${PROJECT_SOURCE_DIR}/tests/harness)

# varlo_test(name SOURCES... [LIBS ...] [KEYRING] [DISPLAY] [TIMEOUT s] [LABELS ...])
# A GoogleTest binary registered with CTest. KEYRING runs it inside a private D-Bus
# session with an unlocked gnome-keyring; DISPLAY inside its own Xvfb with a window
# manager.
function(varlo_test name)
  cmake_parse_arguments(ARG "KEYRING;DISPLAY" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  varlo_use_layer(${name} TESTS)
  target_compile_options(${name} PRIVATE ${VARLO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VARLO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VARLO_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(cmd $<TARGET_FILE:${name}>)
  if(ARG_KEYRING)
    set(cmd ${VARLO_HARNESS}/with-keyring ${cmd})
  endif()
  if(ARG_DISPLAY)
    set(cmd ${VARLO_HARNESS}/with-display ${cmd})
  endif()
  add_test(NAME ${name} COMMAND ${cmd})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "unit;${ARG_LABELS}")
endfunction()
