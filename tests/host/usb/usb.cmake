# SPDX-License-Identifier: GPL-3.0-or-later
# USB layer: the printer logic against the scripted platform, the libusb platform under
# umockdev, and the virtual printer with its TSPL decoder.

# The scripted USB platform in tests/support is built on the USB layer's seam.
if(TARGET brivel-test-support AND TARGET brivel-usb)
  target_link_libraries(brivel-test-support PUBLIC brivel-usb)
endif()

brivel_add_test(NAME test_usb_printers
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_usb_printers.cpp
  LIBS brivel-usb brivel-test-support
  TIMEOUT 60)

# The libusb platform against simulated printers. The umockdev preload library is linked in (and
# kept although nothing refers to it) so that CTest runs the binary without a wrapper.
brivel_add_test(NAME test_libusb_platform
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_libusb_platform.cpp
          ${CMAKE_CURRENT_LIST_DIR}/simulated_printer.cpp
          ${CMAKE_CURRENT_LIST_DIR}/simulated_printer.h
  LIBS "-Wl,--push-state,--no-as-needed,-lumockdev-preload,--pop-state"
       brivel-usb PkgConfig::UMOCKDEV
  TIMEOUT 60)

brivel_add_test(NAME test_virtual_printer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_virtual_printer.cpp
  LIBS brivel-virtual-printer
  TIMEOUT 60)
