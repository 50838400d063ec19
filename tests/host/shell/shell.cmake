# SPDX-License-Identifier: GPL-3.0-or-later
# The program's platform plug-ins.
brivel_add_test(NAME test_link_socket
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_link_socket.cpp
  LIBS brivel-shell
  TIMEOUT 60)

brivel_add_test(NAME test_sample_label
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_sample_label.cpp
  LIBS brivel-shell
  TIMEOUT 60)

brivel_add_test(NAME test_window_frame
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_window_frame.cpp
  LIBS brivel-shell
  TIMEOUT 30)

brivel_add_test(NAME test_window_renderer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_window_renderer.cpp
  LIBS brivel-shell
  TIMEOUT 30)

brivel_add_test(NAME test_dialog_file_chooser
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dialog_file_chooser.cpp
  LIBS brivel-shell
  TIMEOUT 30)

# The station without a window, on the relay against the fake instance.
brivel_add_test(NAME test_headless_station
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_headless_station.cpp
  LIBS brivel-shell brivel-test-support
  ENV QTEST_FUNCTION_TIMEOUT=120000
  TIMEOUT 180)

# The standard output of the station without a window, through real pipes and sockets.
brivel_add_test(NAME test_line_output
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_line_output.cpp
  LIBS brivel-shell
  TIMEOUT 60)

# What a person away from the window is told, decided from the relay's successive states.
brivel_add_test(NAME test_station_attention
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_station_attention.cpp
  LIBS brivel-shell brivel-test-support
  TIMEOUT 30)

# The desktop's notifications against a notification service on a private session bus.
find_package(Qt6 REQUIRED COMPONENTS DBus)
brivel_add_test(NAME test_desktop_notifications
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_desktop_notifications.cpp
  LIBS brivel-shell Qt6::DBus
  TIMEOUT 30
  COMMAND_PREFIX dbus-run-session --)

# What closing the window does, with and without an icon in the notification area.
brivel_add_test(NAME test_station_close
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_station_close.cpp
  LIBS brivel-shell
  TIMEOUT 30)

# « Quitter » during a print: the print ends first, within a bound.
brivel_add_test(NAME test_station_shutdown
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_station_shutdown.cpp
  LIBS brivel-shell brivel-test-support
  TIMEOUT 30)
