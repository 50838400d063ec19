# SPDX-License-Identifier: GPL-3.0-or-later
# brivel-label: check, encode, preview and calibration labels from the command line.
# The target has its own name because the label library is called brivel-label.
#
# The tool itself loads no drawing library: it starts brivel-label-draw, which reads and draws
# the label, for each command. Its start-up is that of a small program: it needs the C library
# alone, the little of the C++ library it uses being linked in (a wholly static program is
# refused by the package checks).
add_executable(brivel-label-tool ${CMAKE_CURRENT_LIST_DIR}/brivel_label.cpp
  ${PROJECT_SOURCE_DIR}/src/host/label_worker/render_limits.cpp
  ${PROJECT_SOURCE_DIR}/src/host/label/refusal_detail.cpp
  ${PROJECT_SOURCE_DIR}/src/host/label/decimal_text.cpp)
set_target_properties(brivel-label-tool PROPERTIES OUTPUT_NAME brivel-label AUTOMOC OFF)
target_compile_definitions(brivel-label-tool PRIVATE BRIVEL_LABEL_STANDALONE)
target_include_directories(brivel-label-tool PRIVATE ${PROJECT_SOURCE_DIR}/src/host)
target_link_libraries(brivel-label-tool PRIVATE brivel_options)
if(NOT BRIVEL_SANITIZE)
  target_link_options(brivel-label-tool PRIVATE -static-libstdc++ -static-libgcc LINKER:--as-needed)
endif()
# It runs brivel-label-draw from its own folder.
add_dependencies(brivel-label-tool brivel-label-draw)

# brivel-label-draw: the process that reads and draws one label for brivel-label.
add_executable(brivel-label-draw ${CMAKE_CURRENT_LIST_DIR}/brivel_label_draw.cpp)
set_target_properties(brivel-label-draw PROPERTIES AUTOMOC OFF)
target_link_libraries(brivel-label-draw PRIVATE brivel-label-standalone)
# Start-up time is mostly the dynamic loader's: keep every library the tool does not call out of
# it, also where the compiler does not ask for this by default (sanitizer builds).
target_link_options(brivel-label-draw PRIVATE LINKER:--as-needed)
# qpdf is linked in statically where its static library is installed: most of the tool's start-up
# is the dynamic loader's, and qpdf's own relocations are a good part of it (about 4 % of a whole
# run on a vector label). The libraries it needs are named by their run-time names, which qpdf's
# shared library brings onto every machine anyway.
find_library(BRIVEL_QPDF_STATIC NAMES libqpdf.a)
if(BRIVEL_QPDF_STATIC AND NOT BRIVEL_SANITIZE)
  target_link_libraries(brivel-label-draw PRIVATE ${BRIVEL_QPDF_STATIC}
    -l:libjpeg.so.62 -l:libz.so.1 -l:libgnutls.so.30)
endif()
