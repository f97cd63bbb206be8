# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# Where the installed files go, decided before any program is configured: the service's --help
# names its documents' folder, and packaging/ installs them there.

option(TAV_DEB_PACKAGES
       "Install the Debian packages' own files (copyright, changelog, lintian overrides)" OFF)

# Folders derived from the prefix are cached at the first configure (the unit's working directory,
# avahi-daemon's services folder): a tree whose prefix changed since would install the old
# prefix's, which a package must never hold. Such a tree is configured afresh.
if(DEFINED CACHE{TAV_FIRST_INSTALL_PREFIX}
   AND NOT TAV_FIRST_INSTALL_PREFIX STREQUAL CMAKE_INSTALL_PREFIX)
    message(FATAL_ERROR "This tree was first configured with the prefix ${TAV_FIRST_INSTALL_PREFIX}, "
                        "now ${CMAKE_INSTALL_PREFIX}, and keeps folders derived from the old one: "
                        "configure it afresh (cmake --fresh, e.g. cmake --preset ci --fresh)")
endif()
# A tree from before this record: its working directory tells the prefix it was configured with.
if(NOT DEFINED CACHE{TAV_FIRST_INSTALL_PREFIX} AND DEFINED CACHE{TAV_SERVICE_WORKING_DIRECTORY}
   AND NOT TAV_SERVICE_WORKING_DIRECTORY STREQUAL "${CMAKE_INSTALL_FULL_LOCALSTATEDIR}/lib/tavServer")
    message(FATAL_ERROR "This tree keeps folders of another prefix than ${CMAKE_INSTALL_PREFIX} "
                        "(the service's working directory ${TAV_SERVICE_WORKING_DIRECTORY}): "
                        "configure it afresh (cmake --fresh, e.g. cmake --preset ci --fresh)")
endif()
set(TAV_FIRST_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}" CACHE INTERNAL "")

# Paths the unit, the man pages and the packages' scripts share.
set(TAV_CONFIG_DIR "${CMAKE_INSTALL_FULL_SYSCONFDIR}/tavServer")
# Each Debian package keeps its documentation in a folder named after it; a plain install keeps
# all of it in one.
if(TAV_DEB_PACKAGES)
    set(TAV_SERVER_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/tavserver")
    set(TAV_SEND_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/tavsend")
    set(TAV_SERVER_DOC_FULL_DIR "${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/tavserver")
    set(TAV_SEND_DOC_FULL_DIR "${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/tavsend")
    set(TAV_PUSH_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/tavpush")
    set(TAV_PUSH_DOC_FULL_DIR "${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/tavpush")
else()
    set(TAV_SERVER_DOC_DIR "${CMAKE_INSTALL_DOCDIR}")
    set(TAV_SEND_DOC_DIR "${CMAKE_INSTALL_DOCDIR}")
    set(TAV_SERVER_DOC_FULL_DIR "${CMAKE_INSTALL_FULL_DOCDIR}")
    set(TAV_SEND_DOC_FULL_DIR "${CMAKE_INSTALL_FULL_DOCDIR}")
    set(TAV_PUSH_DOC_DIR "${CMAKE_INSTALL_DOCDIR}")
    set(TAV_PUSH_DOC_FULL_DIR "${CMAKE_INSTALL_FULL_DOCDIR}")
endif()
