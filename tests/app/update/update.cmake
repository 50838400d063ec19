brivel_add_test(NAME update_release_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_release_test.cpp
  LIBS brivel-app)
