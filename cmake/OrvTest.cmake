# orv_add_test(NAME name SOURCES a.cpp ... LIBS lib ... [LABELS core|gui|net])
# One GoogleTest executable; its tests are discovered when ctest runs, so the build does not
# execute test binaries. Core tests carry the label "core" and run under the sanitizers too.
function(orv_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS core)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  orv_warnings(${T_NAME})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${T_NAME} PRIVATE
    ORV_BIN_DIR="${CMAKE_BINARY_DIR}/bin" ORV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_LIST ${T_NAME}_TESTS)
  # Labels are set once the tests are discovered: a list of several labels does not survive
  # gtest_discover_tests' own PROPERTIES argument.
  string(REPLACE ";" " " labels "${T_LABELS}")
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_properties.cmake)
  file(WRITE ${script}
    "if(DEFINED ${T_NAME}_TESTS)\n"
    "  separate_arguments(labels UNIX_COMMAND \"${labels}\")\n"
    "  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS \"\${labels}\" TIMEOUT 300)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# orv_test_needs(<test target> <program target>...): the test starts these programs, so they are
# built with it. Resolved once every folder is read, since programs may be defined later.
function(orv_depend_if_exists target)
  foreach(dep ${ARGN})
    if(TARGET ${dep})
      add_dependencies(${target} ${dep})
    endif()
  endforeach()
endfunction()
function(orv_test_needs target)
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY \"${CMAKE_SOURCE_DIR}\" CALL orv_depend_if_exists ${target} ${ARGN})")
endfunction()
