# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package built from this tree, checked with Debian's own tools, and the installed
# program run from the unpacked package.
add_test(NAME package_check
  COMMAND ${PROJECT_SOURCE_DIR}/tests/package/check_package.sh ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}
          $<TARGET_FILE:test_demo_smoke>)
set_tests_properties(package_check PROPERTIES TIMEOUT 600 RUN_SERIAL TRUE
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8")
