# SPDX-License-Identifier: GPL-3.0-or-later
# Print execution, attempt journal and the printer bridge.

# Writes a journal of 100,000 attempts once, and reads it after several damages.
brivel_add_test(NAME test_attempt_journal
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_attempt_journal.cpp
  LIBS brivel-host-core
  TIMEOUT 180)

brivel_add_test(NAME test_print_job
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_print_job.cpp
          ${CMAKE_CURRENT_LIST_DIR}/label_samples.cpp ${CMAKE_CURRENT_LIST_DIR}/label_samples.h
  LIBS brivel-host-core brivel-test-support brivel-label-fixture brivel-virtual-printer
  TIMEOUT 60)

# The bridge with the application's own client of the channel as one of its callers. Each label
# it prepares or prints starts a label worker of its own.
brivel_add_test(NAME test_print_bridge
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_print_bridge.cpp
          ${CMAKE_CURRENT_LIST_DIR}/gated_platform.h
          ${CMAKE_CURRENT_LIST_DIR}/scripted_file_chooser.cpp
          ${CMAKE_CURRENT_LIST_DIR}/scripted_file_chooser.h
          ${CMAKE_CURRENT_LIST_DIR}/label_samples.cpp ${CMAKE_CURRENT_LIST_DIR}/label_samples.h
  LIBS brivel-host-core brivel-test-support brivel-label-fixture brivel-app
  TIMEOUT 240)

# Labels drawn by label workers within limits, through the bridge.
brivel_add_test(NAME test_label_isolation
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_label_isolation.cpp
          ${CMAKE_CURRENT_LIST_DIR}/gated_platform.h
          ${CMAKE_CURRENT_LIST_DIR}/scripted_file_chooser.cpp
          ${CMAKE_CURRENT_LIST_DIR}/scripted_file_chooser.h
          ${CMAKE_CURRENT_LIST_DIR}/label_samples.cpp ${CMAKE_CURRENT_LIST_DIR}/label_samples.h
  LIBS brivel-host-core brivel-test-support brivel-label-fixture
  TIMEOUT 120)
