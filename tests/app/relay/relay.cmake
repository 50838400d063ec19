# SPDX-License-Identifier: GPL-3.0-or-later
# The relay state against the fake instance over TLS, the in-memory secure store and the
# scripted printer host on the real messenger; time moves by hand.
brivel_add_test(NAME relay_print_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/relay_print_test.cpp ${CMAKE_CURRENT_LIST_DIR}/relay_rig.h
  LIBS brivel-app brivel-test-support
  ENV QTEST_FUNCTION_TIMEOUT=60000
  TIMEOUT 300)

brivel_add_test(NAME relay_state_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/relay_state_test.cpp ${CMAKE_CURRENT_LIST_DIR}/relay_rig.h
  LIBS brivel-app brivel-test-support
  ENV QTEST_FUNCTION_TIMEOUT=60000
  TIMEOUT 300)

brivel_add_test(NAME relay_document_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/relay_document_test.cpp
  LIBS brivel-app
  TIMEOUT 60)

brivel_add_test(NAME system_clock_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/system_clock_test.cpp
  LIBS brivel-app
  TIMEOUT 30)
