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

brivel_add_test(NAME test_dialog_file_chooser
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dialog_file_chooser.cpp
  LIBS brivel-shell
  TIMEOUT 30)
