# SPDX-License-Identifier: GPL-3.0-or-later
# brivel-batch-bench: a batch printed automatically into the paced virtual printer; with
# --long-run, the station's memory over a long run against brivel-test-instance.
add_executable(brivel-batch-bench ${CMAKE_CURRENT_LIST_DIR}/batch_bench.cpp)
target_link_libraries(brivel-batch-bench PRIVATE brivel-station brivel-shell brivel-host-core brivel-app brivel-virtual-printer
  brivel-fake-instance QCoro6::Core)
target_compile_definitions(brivel-batch-bench PRIVATE
  BRIVEL_TEST_INSTANCE="$<TARGET_FILE:brivel-test-instance>")
add_dependencies(brivel-batch-bench brivel-test-instance brivel-label-worker)
