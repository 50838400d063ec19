# SPDX-License-Identifier: GPL-3.0-or-later
# brivel-test-instance: the fake instance as a program of its own, for support and the tests
# that drive the real program.
add_executable(brivel-test-instance ${CMAKE_CURRENT_LIST_DIR}/test_instance.cpp)
target_link_libraries(brivel-test-instance PRIVATE brivel-shell)
