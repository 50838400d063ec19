# SPDX-License-Identifier: GPL-3.0-or-later
# Label pipeline: validation, rasterisation, TSPL, calibration label, preview, and its tool.

# PDF fixtures built with qpdf; also used by the label benchmark.
add_library(brivel-label-fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/pdf_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pdf_fixture.h)
target_include_directories(brivel-label-fixture PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(brivel-label-fixture PUBLIC brivel-label)

# For the sanitizer build: a leak inside the system font library, not ours.
set(BRIVEL_LABEL_TEST_ENV "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp")

brivel_add_test(NAME label_document
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_label_document.cpp
  LIBS brivel-label-fixture ENV ${BRIVEL_LABEL_TEST_ENV} TIMEOUT 60)

brivel_add_test(NAME label_raster
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_label_raster.cpp
  LIBS brivel-label-fixture ENV ${BRIVEL_LABEL_TEST_ENV} TIMEOUT 60)

# The preview: the dots that the printer prints.
brivel_add_test(NAME label_preview
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_label_preview.cpp
  LIBS brivel-label-fixture Qt6::Gui ENV ${BRIVEL_LABEL_TEST_ENV} TIMEOUT 60)

brivel_add_test(NAME label_calibration
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_label_calibration.cpp
  LIBS brivel-label Qt6::Gui ENV ${BRIVEL_LABEL_TEST_ENV} TIMEOUT 60)

brivel_add_test(NAME label_tool
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_label_tool.cpp
  LIBS brivel-label-fixture brivel-label-worker-client Qt6::Gui ENV ${BRIVEL_LABEL_TEST_ENV} TIMEOUT 60)
target_compile_definitions(label_tool PRIVATE BRIVEL_LABEL_TOOL="$<TARGET_FILE:brivel-label-tool>")
add_dependencies(label_tool brivel-label-tool)

brivel_add_test(NAME label_limits
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_label_limits.cpp
  LIBS brivel-label-fixture ENV ${BRIVEL_LABEL_TEST_ENV} TIMEOUT 120)

brivel_add_test(NAME label_images
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_label_images.cpp
  LIBS brivel-label-fixture Qt6::Gui ENV ${BRIVEL_LABEL_TEST_ENV} TIMEOUT 120)

# The confinement of the label worker (system call filter, file system limit).
if(TARGET brivel-label-confine)
  brivel_add_test(NAME label_confinement
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_label_confinement.cpp
    LIBS brivel-label-confine brivel-label-fixture brivel-label-worker-client
    ENV ${BRIVEL_LABEL_TEST_ENV} TIMEOUT 60)
  add_dependencies(label_confinement brivel-label-worker)
endif()

# Shared edges, bar widths and thin rules in dots; symbols written by zint read back by zbarimg
# and ZXingReader where they are installed (skipped otherwise).
brivel_add_test(NAME label_barcodes
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_label_barcodes.cpp
  LIBS brivel-label-fixture ENV ${BRIVEL_LABEL_TEST_ENV} TIMEOUT 300)
