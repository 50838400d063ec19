# SPDX-License-Identifier: GPL-3.0-or-later
# brivel-label-bench: times load + encodeTSPL on three generated labels (run a Release build).
add_executable(brivel-label-bench ${CMAKE_CURRENT_LIST_DIR}/label_bench.cpp)
target_link_libraries(brivel-label-bench PRIVATE brivel-label-fixture)
target_compile_definitions(brivel-label-bench PRIVATE
  BRIVEL_LABEL_TOOL="$<TARGET_FILE:brivel-label-tool>")
add_dependencies(brivel-label-bench brivel-label-tool)
