# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# The one time that installed files carry (the packages' changelog, the man pages' dates, the
# packages' file times): SOURCE_DATE_EPOCH from the environment, else the date of the commit the
# sources are checked out at, so that two builds of one commit give the same bytes, wherever and
# whenever they run. Sources outside git without SOURCE_DATE_EPOCH take the build's time.
# Sets TAV_SOURCE_DATE_EPOCH (seconds since 1970, UTC) and exports it to configure-time commands.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(TAV_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
else()
    find_package(Git QUIET)
    set(TAV_SOURCE_DATE_EPOCH "")
    if(GIT_FOUND)
        execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                        OUTPUT_VARIABLE TAV_SOURCE_DATE_EPOCH
                        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    if(NOT TAV_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
        string(TIMESTAMP TAV_SOURCE_DATE_EPOCH "%s" UTC)
        message(STATUS "Source date: no git commit and no SOURCE_DATE_EPOCH, so the build's time; "
                       "the packages are then not reproducible")
    endif()
    set(ENV{SOURCE_DATE_EPOCH} "${TAV_SOURCE_DATE_EPOCH}")
endif()
if(NOT TAV_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH must be seconds since 1970, not ${TAV_SOURCE_DATE_EPOCH}")
endif()
# Rewritten only when the date changes: what carries the date depends on it and is made again.
set(TAV_SOURCE_DATE_FILE ${PROJECT_BINARY_DIR}/source-date-epoch)
file(CONFIGURE OUTPUT ${TAV_SOURCE_DATE_FILE} CONTENT "${TAV_SOURCE_DATE_EPOCH}\n")
