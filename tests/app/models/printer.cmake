# SPDX-License-Identifier: GPL-3.0-or-later
# Client records of the printer channel.
brivel_add_test(NAME test_printer_records
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_printer_records.cpp
  LIBS brivel-app
  TIMEOUT 60)
