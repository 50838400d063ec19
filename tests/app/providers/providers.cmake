# SPDX-License-Identifier: GPL-3.0-or-later
brivel_add_test(NAME print_state_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/print_state_test.cpp
  LIBS brivel-app)
