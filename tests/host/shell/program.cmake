# SPDX-License-Identifier: GPL-3.0-or-later
# The program as a whole: the road of a label in one process, the real program without a
# window killed mid-print, and the demonstration's window.
brivel_add_test(NAME test_end_to_end
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_end_to_end.cpp
  LIBS brivel-station brivel-shell brivel-virtual-printer
  TIMEOUT 120)

brivel_add_test(NAME test_headless_crash
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_headless_crash.cpp
  LIBS nlohmann_json::nlohmann_json
  TIMEOUT 180
  COMMAND_PREFIX sh ${PROJECT_SOURCE_DIR}/tests/app/services/with_private_keyring.sh)
target_compile_definitions(test_headless_crash PRIVATE
  BRIVEL_PRINT="$<TARGET_FILE:brivel-print>" BRIVEL_TEST_INSTANCE="$<TARGET_FILE:brivel-test-instance>")
add_dependencies(test_headless_crash brivel-print brivel-test-instance)

brivel_add_test(NAME test_demo_smoke
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_demo_smoke.cpp
  TIMEOUT 90)
target_compile_definitions(test_demo_smoke PRIVATE BRIVEL_PRINT="$<TARGET_FILE:brivel-print>")
add_dependencies(test_demo_smoke brivel-print)

brivel_add_test(NAME test_one_station
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_one_station.cpp
  TIMEOUT 240
  COMMAND_PREFIX sh ${PROJECT_SOURCE_DIR}/tests/app/services/with_private_keyring.sh)
target_compile_definitions(test_one_station PRIVATE BRIVEL_PRINT="$<TARGET_FILE:brivel-print>")
add_dependencies(test_one_station brivel-print)

brivel_add_test(NAME test_service_station
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_service_station.cpp
  LIBS nlohmann_json::nlohmann_json
  TIMEOUT 180)
target_compile_definitions(test_service_station PRIVATE
  BRIVEL_PRINT="$<TARGET_FILE:brivel-print>" BRIVEL_TEST_INSTANCE="$<TARGET_FILE:brivel-test-instance>")
add_dependencies(test_service_station brivel-print brivel-test-instance)
