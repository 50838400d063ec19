# SPDX-License-Identifier: GPL-3.0-or-later
# brivel-screenshots: renders every view and state of the screens to PNG files (not a test; the
# layout test checks the same scenes).
add_executable(brivel-screenshots ${CMAKE_CURRENT_LIST_DIR}/screenshots.cpp
  ${PROJECT_SOURCE_DIR}/tests/app/screens/screen_scenes.h)
target_include_directories(brivel-screenshots PRIVATE ${PROJECT_SOURCE_DIR}/tests/app/screens)
target_link_libraries(brivel-screenshots PRIVATE brivel_options brivel-app brivel-test-support
  brivel-label Qt6::Quick Qt6::QuickTest Qt6::Test)
