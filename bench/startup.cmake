# SPDX-License-Identifier: GPL-3.0-or-later
# brivel-startup-bench: time to the window's first frame, the program against bare windows.
add_executable(brivel-startup-bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp)
target_link_libraries(brivel-startup-bench PRIVATE Qt6::Core Qt6::Gui Qt6::Qml Qt6::Quick)
