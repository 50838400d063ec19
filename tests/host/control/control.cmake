# SPDX-License-Identifier: GPL-3.0-or-later
# The control socket of a running station and the command that talks to it.
add_executable(control_command_tool ${CMAKE_CURRENT_LIST_DIR}/control_command_tool.cpp)
target_link_libraries(control_command_tool PRIVATE brivel-control)

brivel_add_test(NAME test_control_socket
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_control_socket.cpp
  LIBS brivel-control brivel-test-support
  TIMEOUT 60)
target_compile_definitions(test_control_socket PRIVATE
  "CONTROL_COMMAND_TOOL=\"$<TARGET_FILE:control_command_tool>\"")
add_dependencies(test_control_socket control_command_tool)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  pkg_check_modules(LIBSECCOMP REQUIRED IMPORTED_TARGET libseccomp)
  target_link_libraries(test_control_socket PRIVATE PkgConfig::LIBSECCOMP)
endif()
