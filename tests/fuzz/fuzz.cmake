# SPDX-License-Identifier: GPL-3.0-or-later
# Fuzz targets. On every build: the replay of every corpus file through the fuzz entry points.
# With -DBRIVEL_FUZZ=ON and clang (scripts/fuzz makes such a build of its own): one libFuzzer
# program per target, fuzz_<target>, with the address and undefined-behaviour sanitizers.
brivel_add_test(NAME test_fuzz_corpus
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_fuzz_corpus.cpp
          ${CMAKE_CURRENT_LIST_DIR}/fuzz_entries.cpp ${CMAKE_CURRENT_LIST_DIR}/fuzz_entries.h
          ${CMAKE_CURRENT_LIST_DIR}/fuzz_label.cpp
  LIBS brivel-app brivel-channel brivel-usb brivel-label
  TIMEOUT 120)
target_compile_definitions(test_fuzz_corpus PRIVATE
  BRIVEL_FUZZ_CORPUS="${CMAKE_CURRENT_LIST_DIR}/corpus")

option(BRIVEL_FUZZ "Build the libFuzzer programs (needs clang)" OFF)
if(BRIVEL_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "BRIVEL_FUZZ needs clang (scripts/fuzz sets it up)")
  endif()
  # Only what the entries reach is built with the sanitizers, not the whole App library.
  set(BRIVEL_FUZZ_APP ${PROJECT_SOURCE_DIR}/src/app)
  get_target_property(BRIVEL_FUZZ_LABEL brivel-label SOURCES)
  list(FILTER BRIVEL_FUZZ_LABEL INCLUDE REGEX "\\.cpp$")
  add_library(brivel-fuzz-code STATIC
    ${CMAKE_CURRENT_LIST_DIR}/fuzz_entries.cpp
    ${CMAKE_CURRENT_LIST_DIR}/fuzz_label.cpp
    ${BRIVEL_FUZZ_LABEL}
    ${BRIVEL_FUZZ_APP}/services/relay_api.cpp
    ${BRIVEL_FUZZ_APP}/services/http_client.cpp
    ${BRIVEL_FUZZ_APP}/services/http_exchange.cpp
    ${BRIVEL_FUZZ_APP}/services/http_stream.cpp
    ${BRIVEL_FUZZ_APP}/models/relay.cpp
    ${BRIVEL_FUZZ_APP}/models/connection_invitation.cpp
    ${BRIVEL_FUZZ_APP}/models/printer.cpp)
  # qpdf's JSON header does not compile as C++20 with clang 14 and libstdc++ 12 (a nested class's
  # defaulted destructor needs the enclosing class, still incomplete there): the label sources,
  # which include qpdf's headers, are built as C++17 here.
  set_source_files_properties(${BRIVEL_FUZZ_LABEL} ${CMAKE_CURRENT_LIST_DIR}/fuzz_label.cpp
    PROPERTIES COMPILE_OPTIONS -std=c++17)
  target_include_directories(brivel-fuzz-code PUBLIC
    ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/src/app ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(brivel-fuzz-code PUBLIC brivel_options brivel-channel brivel-clock brivel-usb
    Qt6::Core Qt6::Network QCoro6::Core QCoro6::Network nlohmann_json::nlohmann_json
    PkgConfig::QPDF PkgConfig::POPPLER_CPP PkgConfig::POPPLER PkgConfig::LIBPNG PkgConfig::LIBDEFLATE)
  target_include_directories(brivel-fuzz-code PUBLIC ${PROJECT_SOURCE_DIR}/src/host)
  foreach(target codec relay_answers printer_records usb_printers label)
    add_executable(fuzz_${target} ${CMAKE_CURRENT_LIST_DIR}/libfuzzer_main.cpp)
    target_compile_definitions(fuzz_${target} PRIVATE BRIVEL_FUZZ_TARGET="${target}")
    target_link_libraries(fuzz_${target} PRIVATE brivel-fuzz-code)
    target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
  endforeach()
endif()
