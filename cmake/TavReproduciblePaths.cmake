# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# The paths the compiler writes into debug information and __FILE__, written as seen from the
# build tree: sources as ../../lib/x.cpp, generated files as server/x_autogen/y.cpp. CMake gives
# the compiler absolute paths; ccache with CCACHE_BASEDIR rewrites them into exactly these
# relative ones. Mapped here too, the same sources give the same binaries (and the same build ids
# in the packages) in any folder, with the compiler cache or without it. Debian's own flag maps
# only the sources' folder to ".", which leaves the two spellings apart.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
endif()
# "../../" (CMake ends it with a slash where it climbs) or "" for a build in the sources.
file(RELATIVE_PATH toSources ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
string(REGEX REPLACE "([^/])$" "\\1/" toSources "${toSources}")
# The last map that fits wins: the build tree's, which lies inside the sources, comes last.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=${toSources}
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}/=)
