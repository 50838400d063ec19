# SPDX-License-Identifier: GPL-3.0-or-later
# The program's start: its command line read without starting anything, and the real program's
# refusals.
brivel_add_test(NAME test_command_line
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_command_line.cpp
  LIBS brivel-start)
brivel_add_test(NAME test_start
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_start.cpp
  TIMEOUT 120)
target_compile_definitions(test_start PRIVATE BRIVEL_PRINT="$<TARGET_FILE:brivel-print>")
add_dependencies(test_start brivel-print)
