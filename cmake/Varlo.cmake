# Project-wide helpers.

# varlo_library(name SOURCES... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
function(varlo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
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
