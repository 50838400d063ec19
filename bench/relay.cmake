# SPDX-License-Identifier: GPL-3.0-or-later
# brivel-relay-bench: times print jobs through the relay against the fake instance on loopback,
# and the host's attempt journal lookups with 100,000 records.
add_executable(brivel-relay-bench ${CMAKE_CURRENT_LIST_DIR}/relay_bench.cpp)
target_link_libraries(brivel-relay-bench PRIVATE brivel-app brivel-fake-instance brivel-host-core
  QCoro6::Core)
