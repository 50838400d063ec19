# SPDX-License-Identifier: GPL-3.0-or-later
brivel_add_test(NAME update_release_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_release_test.cpp
  LIBS brivel-app)

# The release check against the fake release server over real TLS on 127.0.0.1.
brivel_add_test(NAME update_service_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_service_test.cpp
  LIBS brivel-app brivel-test-support
  ENV QTEST_FUNCTION_TIMEOUT=30000
  TIMEOUT 120)

# The update flow and its banner with the real printer screen and relay states.
brivel_add_test(NAME update_state_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_state_test.cpp
  LIBS brivel-app brivel-test-support
  ENV QTEST_FUNCTION_TIMEOUT=30000
  TIMEOUT 120)
