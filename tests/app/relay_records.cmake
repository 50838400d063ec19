# SPDX-License-Identifier: GPL-3.0-or-later
# The relay's records: reading, writing, derived values. A zone with daylight saving time and an
# offset from UTC makes local and absolute times differ.
brivel_add_test(NAME relay_records_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/relay_records_test.cpp
  LIBS brivel-app
  ENV TZ=America/New_York QTEST_FUNCTION_TIMEOUT=20000
  TIMEOUT 60)
