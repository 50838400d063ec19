# SPDX-License-Identifier: GPL-3.0-or-later
# The instance API client against the fake instance over real TLS on 127.0.0.1.
brivel_add_test(NAME relay_api_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/relay_api_test.cpp
  LIBS brivel-app brivel-test-support
  ENV QTEST_FUNCTION_TIMEOUT=30000
  TIMEOUT 180)
