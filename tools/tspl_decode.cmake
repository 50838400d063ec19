# SPDX-License-Identifier: GPL-3.0-or-later
# brivel-tspl-decode: a TSPL stream (as the virtual printer keeps it) → its header values and a PNG.
add_executable(brivel-tspl-decode ${CMAKE_CURRENT_LIST_DIR}/tspl_decode.cpp)
target_link_libraries(brivel-tspl-decode PRIVATE brivel-virtual-printer)
