# brivel-batch-bench: a batch printed automatically into the paced virtual printer.
add_executable(brivel-batch-bench ${CMAKE_CURRENT_LIST_DIR}/batch_bench.cpp)
target_link_libraries(brivel-batch-bench PRIVATE brivel-shell brivel-host-core brivel-app
  brivel-fake-instance QCoro6::Core)
