# brivel-label: check, encode, preview and calibration labels from the command line.
# The target has its own name because the label library is called brivel-label.
add_executable(brivel-label-tool ${CMAKE_CURRENT_LIST_DIR}/brivel_label.cpp)
set_target_properties(brivel-label-tool PROPERTIES OUTPUT_NAME brivel-label AUTOMOC OFF)
target_link_libraries(brivel-label-tool PRIVATE brivel-label-standalone)
# Start-up time is mostly the dynamic loader's: keep every library the tool does not call out of
# it, also where the compiler does not ask for this by default (sanitizer builds).
target_link_options(brivel-label-tool PRIVATE LINKER:--as-needed)
