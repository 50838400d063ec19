# SPDX-License-Identifier: GPL-3.0-or-later
# Codec, messenger and method channel.
foreach(name standard_codec binary_messenger method_channel)
  brivel_add_test(NAME test_${name}
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_${name}.cpp
    LIBS brivel-channel
    TIMEOUT 60)
endforeach()
