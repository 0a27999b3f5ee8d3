# Writes a C++ source that holds files of the tree as byte arrays, so that
# a program carries them (the monitor's map page, its style and script)
# while they stay files that can be read, edited and linted as what they
# are. Run by CMake at build time:
#
#   cmake -DOUTPUT=file.cpp -DHEADER=monitor/map_page.h
#         -DFILES="NAME=path;NAME=path" [-DPLACEHOLDER=NAME:TEXT] -P embed_files.cmake
#
# Each NAME becomes `extern const char NAME[]` (zero-terminated) and
# `extern const std::size_t NAMELength`. With PLACEHOLDER the file NAME
# must hold TEXT exactly once, or the build fails.
cmake_minimum_required(VERSION 3.16)
set(out "// Made at build time by cmake/embed_files.cmake from the files named below;\n")
string(APPEND out "// edit those files, not this one.\n#include \"${HEADER}\"\n")
if(PLACEHOLDER)
  string(REPLACE ":" ";" placeholder "${PLACEHOLDER}")
  list(GET placeholder 0 placeholder_name)
  list(GET placeholder 1 placeholder_text)
endif()
foreach(entry IN LISTS FILES)
  string(REPLACE "=" ";" entry "${entry}")
  list(GET entry 0 name)
  list(GET entry 1 path)
  file(READ "${path}" text)
  if(PLACEHOLDER AND name STREQUAL placeholder_name)
    string(REPLACE "${placeholder_text}" "" without "${text}")
    string(LENGTH "${text}" with_length)
    string(LENGTH "${without}" without_length)
    string(LENGTH "${placeholder_text}" placeholder_length)
    math(EXPR count "(${with_length} - ${without_length}) / ${placeholder_length}")
    if(NOT count EQUAL 1)
      message(FATAL_ERROR "${path} must hold ${placeholder_text} once, not ${count} times")
    endif()
  endif()
  file(READ "${path}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR length "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  # Sixteen bytes a line (CMake's expressions have no counted repeats).
  string(REPEAT "'[^']*'," 16 sixteen)
  string(REGEX REPLACE "(${sixteen})" "\\1\n    " bytes "${bytes}")
  get_filename_component(file_name "${path}" NAME)
  string(APPEND out "\n// ${file_name}\nextern const char ${name}[] = {\n    ${bytes}'\\0'};\n")
  string(APPEND out "extern const std::size_t ${name}Length = ${length};\n")
endforeach()
# Written only when it changed, so that a build after an unrelated change
# does not compile it again.
set(old "")
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL out)
  file(WRITE "${OUTPUT}" "${out}")
endif()
