# brivel-brand-mark: draws the brand mark picture of the main screen.
add_executable(brivel-brand-mark ${CMAKE_CURRENT_LIST_DIR}/brand_mark.cpp)
target_link_libraries(brivel-brand-mark PRIVATE brivel_options Qt6::Gui)
