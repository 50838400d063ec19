# brivel-screenshots: renders each main view of the screens to PNG files (not a test).
add_executable(brivel-screenshots ${CMAKE_CURRENT_LIST_DIR}/screenshots.cpp)
target_link_libraries(brivel-screenshots PRIVATE brivel_options brivel-app brivel-test-support
  brivel-label Qt6::Quick Qt6::Test)
