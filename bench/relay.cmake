# brivel-relay-bench: times print jobs through the relay against the fake instance on loopback.
add_executable(brivel-relay-bench ${CMAKE_CURRENT_LIST_DIR}/relay_bench.cpp)
target_link_libraries(brivel-relay-bench PRIVATE brivel-app brivel-fake-instance QCoro6::Core)
