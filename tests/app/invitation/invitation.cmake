# SPDX-License-Identifier: GPL-3.0-or-later
brivel_add_test(NAME connection_invitation_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/connection_invitation_test.cpp
  LIBS brivel-app)
