# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# What this tree's tests run against, written at configure time into under-test.conf at the top of
# the tree: its programs, the emulator that runs them, what they were built with, and where they
# install. The tests read it when they run (tests/support/undertest.h), so that the native tests of
# one tree can drive any target's build: TAV_UNDER_TEST=build-aarch64/under-test.conf.
# One key=value a line; a list's items are separated by ';'.
set(TAV_UNDER_TEST_FILE ${PROJECT_BINARY_DIR}/under-test.conf)

function(tav_write_under_test)
    set(lines "")
    macro(entry key value)
        string(APPEND lines "${key}=${value}\n")
    endmacro()
    macro(program key target)
        if(TARGET ${target})
            entry(${key} "$<TARGET_FILE:${target}>")
        endif()
    endmacro()
    program(server tavServer)
    program(shortSilenceServer tavServer_shortsilence)
    program(shortListenRetryServer tavServer_shortlistenretry)
    program(send tavSend)
    program(bench tavServerBench)
    if(TAV_TEST_SILENCE_LIMIT_MS)
        entry(shortSilenceLimitMs ${TAV_TEST_SILENCE_LIMIT_MS})
    endif()
    if(TAV_TEST_LISTEN_RETRY_S)
        entry(shortListenRetryS ${TAV_TEST_LISTEN_RETRY_S})
    endif()

    # Absolute, because tests run the programs with a PATH of their own.
    set(emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
    if(emulator)
        list(GET emulator 0 emulatorName)
        find_program(TAV_EMULATOR_PROGRAM ${emulatorName})
        if(TAV_EMULATOR_PROGRAM)
            list(REMOVE_AT emulator 0)
            list(INSERT emulator 0 ${TAV_EMULATOR_PROGRAM})
        else()
            message(STATUS "${emulatorName}, which runs this build's programs for the tests, "
                           "is not installed (scripts/test-arm.sh installs it)")
        endif()
    endif()
    entry(emulator "${emulator}")

    foreach(flag SYSTEMD DISCOVERY ISAL)
        set(value 0)
        if(TAV_HAVE_${flag})
            set(value 1)
        endif()
        set(with${flag} ${value})
    endforeach()
    entry(pointerSize ${CMAKE_SIZEOF_VOID_P})
    entry(notifiesSystemd ${withSYSTEMD})
    entry(discovery ${withDISCOVERY})
    entry(withIsal ${withISAL})
    entry(inflateBackend ${TAV_INFLATE_BACKEND})

    set(unitDir ${TAV_SYSTEMD_UNIT_DIR})
    if(NOT IS_ABSOLUTE "${unitDir}")
        set(unitDir ${CMAKE_INSTALL_PREFIX}/${unitDir})
    endif()
    entry(binaryDir ${PROJECT_BINARY_DIR})
    entry(installPrefix ${CMAKE_INSTALL_PREFIX})
    entry(unitDir ${unitDir})
    entry(avahiServiceDir ${TAV_AVAHI_SERVICE_DIR})
    file(GENERATE OUTPUT ${TAV_UNDER_TEST_FILE} CONTENT "${lines}")
endfunction()
