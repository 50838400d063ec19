brivel_add_test(NAME screen_states_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_states_test.cpp
  LIBS brivel-app brivel-test-support)
brivel_add_test(NAME screens_qml_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screens_qml_test.cpp
  LIBS brivel-app brivel-test-support Qt6::Quick)
brivel_add_test(NAME app_main_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_main_test.cpp
  LIBS brivel-app brivel-test-support Qt6::Quick)
