# Shared build helpers: warnings, sanitizers and test registration.

if(KORVANE_SANITIZE)
  string(REPLACE ";" "," _korvane_san "${KORVANE_SANITIZE}")
  add_compile_options(-fsanitize=${_korvane_san} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_korvane_san})
endif()

# Our own code builds warning-free; third-party headers come in as system headers.
# -Werror only on request (scripts/test turns it on): another compiler's new warning must
# not break a packager's build.
function(korvane_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${KORVANE_WERROR}>:-Werror>)
endfunction()

set(KORVANE_TEST_ENV
  "TZ=Asia/Shanghai"
  "QT_QPA_PLATFORM=offscreen"
  "LC_ALL=C.UTF-8"
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:suppressions=${CMAKE_SOURCE_DIR}/scripts/asan.supp"
  "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/scripts/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/scripts/tsan.supp"
  "KORVANE_SOURCE_DIR=${CMAKE_SOURCE_DIR}")

# korvane_test(NAME name SOURCES ... LIBS ... [LABELS ...] [QT] [ENV ...] [TIMEOUT s])
# Registers one test program under build/tests; GoogleTest unless QT is given.
function(korvane_test)
  cmake_parse_arguments(T "QT" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  korvane_warnings(${T_NAME})
  if(T_QT)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} Qt6::Test)
  else()
    find_package(GTest REQUIRED)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES
    ENVIRONMENT "${KORVANE_TEST_ENV};${T_ENV}"
    LABELS "${T_LABELS}"
    TIMEOUT ${T_TIMEOUT})
endfunction()

# Adds every direct subfolder of the current folder that has a CMakeLists.txt.
# Qt-only subfolders start with: if(NOT KORVANE_WITH_GUI) return() endif()
macro(korvane_add_subdirs)
  file(GLOB _korvane_children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT _korvane_children)
  foreach(_child ${_korvane_children})
    get_filename_component(_child_dir ${_child} DIRECTORY)
    add_subdirectory(${_child_dir})
  endforeach()
endmacro()

# Writes FILE.gz beside FILE at configure time, compressed as Debian wants its documentation:
# -9, and -n for no name or time stamp inside.
function(korvane_gzip file)
  execute_process(COMMAND gzip -9 -n -c ${file} OUTPUT_FILE ${file}.gz COMMAND_ERROR_IS_FATAL ANY)
endfunction()
