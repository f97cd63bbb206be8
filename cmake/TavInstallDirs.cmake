# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# Where the installed files go, decided before any program is configured: the service's --help
# names its documents' folder, and packaging/ installs them there.

option(TAV_DEB_PACKAGES
       "Install the Debian packages' own files (copyright, changelog, lintian overrides)" OFF)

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
