# SPDX-License-Identifier: MIT
# Writes the build stamp header: the date, hour and minute of this build, taken at one
# instant. The build runs this (cmake -P) whenever one of the program's sources
# changed, so the stamp names the build that last compiled the program. With
# SOURCE_DATE_EPOCH set the stamp is that moment in UTC: a reproducible build gets a
# reproducible stamp. The header is rewritten only when its text changes.
#
#   cmake -DOUTPUT=<header> -P build_stamp.cmake

if(DEFINED ENV{SOURCE_DATE_EPOCH})
    string(TIMESTAMP now "%Y/%m/%d %H %M" UTC)
else()
    string(TIMESTAMP now "%Y/%m/%d %H %M")
endif()
string(REPLACE " " ";" parts "${now}")
list(GET parts 0 date)
list(GET parts 1 hour)
list(GET parts 2 minute)
# No leading zero: that would make an octal literal.
string(REGEX REPLACE "^0([0-9])$" "\\1" hour "${hour}")
string(REGEX REPLACE "^0([0-9])$" "\\1" minute "${minute}")

set(text "#pragma once

// Written by the build (core/build_stamp.cmake): when the program was compiled.

namespace tonvara {

inline constexpr const char* CompilationDate = \"${date}\";
inline constexpr int CompilationHour = ${hour};
inline constexpr int CompilationMinute = ${minute};

} // namespace tonvara
")

set(old "")
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
endif()
if(NOT old STREQUAL text)
    file(WRITE "${OUTPUT}" "${text}")
endif()
