# SPDX-License-Identifier: GPL-3.0-or-later
brivel_add_test(NAME screen_states_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_states_test.cpp
  LIBS brivel-app brivel-test-support)
brivel_add_test(NAME screens_qml_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screens_qml_test.cpp
  LIBS brivel-app brivel-test-support Qt6::Quick)
# On a full-HD screen, at the normal scale and at twice the scale.
brivel_add_test(NAME app_main_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_main_test.cpp
  LIBS brivel-app brivel-test-support Qt6::Quick
  ENV "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_LIST_DIR}/full_hd_screen.json")
add_test(NAME app_main_2x_test COMMAND $<TARGET_FILE:app_main_test>)
set_tests_properties(app_main_2x_test PROPERTIES ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen:configfile=${CMAKE_CURRENT_LIST_DIR}/full_hd_screen.json;LC_ALL=C.UTF-8;QTEST_DISABLE_STACK_DUMP=1;QT_SCALE_FACTOR=2")
# The geometry of every scene, at the normal scale and at twice the scale.
brivel_add_test(NAME screen_layout_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_layout_test.cpp ${CMAKE_CURRENT_LIST_DIR}/screen_scenes.h
    ${CMAKE_CURRENT_LIST_DIR}/layout_check.h
  LIBS brivel-app brivel-test-support brivel-label Qt6::Quick Qt6::QuickTest
  TIMEOUT 300)
add_test(NAME screen_layout_2x_test COMMAND $<TARGET_FILE:screen_layout_test>)
set_tests_properties(screen_layout_2x_test PROPERTIES TIMEOUT 300 ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8;QTEST_DISABLE_STACK_DUMP=1;QT_SCALE_FACTOR=2")
# The real program's window as a screen reader reads it: on a virtual X display, through the
# accessibility bus of a private session.
find_package(Qt6 REQUIRED COMPONENTS DBus)
brivel_add_test(NAME screen_reader_tree_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_reader_tree_test.cpp
  LIBS Qt6::DBus
  TIMEOUT 120
  COMMAND_PREFIX dbus-run-session --)
target_compile_definitions(screen_reader_tree_test PRIVATE BRIVEL_PRINT="$<TARGET_FILE:brivel-print>")
add_dependencies(screen_reader_tree_test brivel-print)
# What a screen reader reads of the screens, through Qt's accessibility interfaces.
brivel_add_test(NAME screen_accessibility_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_accessibility_test.cpp
  LIBS brivel-app brivel-test-support Qt6::Quick)
brivel_add_test(NAME relay_lists_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/relay_lists_test.cpp
  LIBS brivel-app brivel-test-support)
brivel_add_test(NAME notice_text_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/notice_text_test.cpp
  LIBS brivel-app)
# The popups and dialogs as the software renderer draws them.
brivel_add_test(NAME screen_popups_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_popups_test.cpp
  LIBS brivel-app brivel-test-support Qt6::Quick
  ENV "QT_QUICK_BACKEND=software")
