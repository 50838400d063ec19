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
