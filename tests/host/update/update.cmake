# SPDX-License-Identifier: GPL-3.0-or-later
# The host's update bridge with a scripted update framework and the application's installer.
brivel_add_test(NAME update_bridge_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_bridge_test.cpp
  LIBS brivel-host-core brivel-app brivel-test-support
  TIMEOUT 60)
