# SPDX-License-Identifier: GPL-3.0-or-later
# brivel-journal-bench: the station's start with a journal of 100,000 attempts, in fresh
# processes: time to the relay's first answer and resident memory, against an empty journal.
add_executable(brivel-journal-bench ${CMAKE_CURRENT_LIST_DIR}/journal_bench.cpp)
target_link_libraries(brivel-journal-bench PRIVATE brivel-shell brivel-host-core brivel-app
  brivel-virtual-printer QCoro6::Core)
target_include_directories(brivel-journal-bench PRIVATE ${PROJECT_SOURCE_DIR}/tests)
add_dependencies(brivel-journal-bench brivel-label-worker)
