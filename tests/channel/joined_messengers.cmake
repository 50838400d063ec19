# SPDX-License-Identifier: GPL-3.0-or-later
# Two messengers joined as the ends of one connection.
brivel_add_test(NAME test_joined_messengers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_joined_messengers.cpp
  LIBS brivel-channel
  TIMEOUT 60)
