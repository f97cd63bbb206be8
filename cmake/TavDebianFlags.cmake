# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# TAV_DEBIAN_FLAGS: compile and link as Debian builds its packages, with dpkg-buildflags' flags for
# the architecture built for (hardening all of it, immediate binding too) and no build type's
# flags on top (CMAKE_BUILD_TYPE=None). The trees the suites test are built so, and the packages
# are packed from them (scripts/build-packages.sh): the suites test the binaries that ship.
# Also sets TAV_DEB_ARCHITECTURE, the Debian name of the architecture built for.
option(TAV_DEBIAN_FLAGS "Compile and link with Debian's flags from dpkg-buildflags" OFF)

if(NOT DEFINED CACHE{TAV_DEB_ARCHITECTURE})
    set(command dpkg --print-architecture)
    if(CMAKE_LIBRARY_ARCHITECTURE)
        set(command dpkg-architecture -t${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH)
    endif()
    execute_process(COMMAND ${command} OUTPUT_VARIABLE architecture
                    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    set(TAV_DEB_ARCHITECTURE "${architecture}" CACHE STRING "Debian architecture of the packages")
endif()

if(NOT TAV_DEBIAN_FLAGS)
    return()
endif()
if(NOT CMAKE_BUILD_TYPE STREQUAL "None")
    message(FATAL_ERROR "TAV_DEBIAN_FLAGS=ON wants CMAKE_BUILD_TYPE=None (Debian's flags, no "
                        "build type's on top), not '${CMAKE_BUILD_TYPE}'")
endif()
find_program(TAV_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT TAV_DPKG_BUILDFLAGS OR TAV_DEB_ARCHITECTURE STREQUAL "")
    message(FATAL_ERROR "TAV_DEBIAN_FLAGS=ON needs dpkg-buildflags and dpkg-architecture (Debian "
                        "package dpkg-dev; scripts/build-packages.sh installs it)")
endif()
# Run from the sources' folder, which its -ffile-prefix-map maps to ".".
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_HOST_ARCH=${TAV_DEB_ARCHITECTURE}
                DEB_BUILD_MAINT_OPTIONS=hardening=+all ${TAV_DPKG_BUILDFLAGS} --get ${kind}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE debian${kind} OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed")
    endif()
endforeach()
message(STATUS "Debian's flags for ${TAV_DEB_ARCHITECTURE}: ${debianCPPFLAGS} ${debianCXXFLAGS}; "
               "linker: ${debianLDFLAGS}")
string(APPEND CMAKE_CXX_FLAGS " ${debianCPPFLAGS} ${debianCXXFLAGS}")
foreach(kind EXE SHARED MODULE)
    string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${debianLDFLAGS}")
endforeach()
