# SPDX-License-Identifier: GPL-3.0-or-later
# Printer channel client and secure store.
brivel_add_test(NAME test_printer_service
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_printer_service.cpp
  LIBS brivel-app
  TIMEOUT 60)

brivel_add_test(NAME test_relay_store
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_relay_store.cpp
  LIBS brivel-app
  TIMEOUT 60)

# QtKeychain against a real gnome-keyring in a private D-Bus session.
brivel_add_test(NAME test_keychain_store
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_keychain_store.cpp
  LIBS brivel-app
  TIMEOUT 60
  COMMAND_PREFIX sh ${CMAKE_CURRENT_LIST_DIR}/with_private_keyring.sh)

# QtKeychain against a real gnome-keyring that is locked: no unlocking in this session.
brivel_add_test(NAME test_locked_keyring
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_locked_keyring.cpp
  LIBS brivel-shell
  TIMEOUT 60
  COMMAND_PREFIX sh ${CMAKE_CURRENT_LIST_DIR}/with_locked_keyring.sh)

# The state folder of a station run as a service: durable writes, modes, sealed files.
brivel_add_test(NAME test_folder_state_store
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_folder_state_store.cpp
  LIBS brivel-app
  TIMEOUT 60)
