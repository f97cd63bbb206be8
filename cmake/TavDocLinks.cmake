# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# Makes a Markdown page fit for a package that ships only some of the pages: every relative link
# (or picture) to a page the package does not ship becomes words that say where the page is, in
# another package or in the sources, so that every link left resolves where the page is installed.
#   cmake -DSOURCE=README.md -DOUTPUT=out/README.md -DPAGE=README.md
#         "-DSHIPPED=README.md|docs/deploying.md" "-DELSEWHERE=docs/pushing.md=tavsend=/usr/share/doc/tavsend"
#         -P TavDocLinks.cmake
# PAGE: the page's path below the documents' folder; SHIPPED: the paths the package ships beside
# it; ELSEWHERE: PATH=PACKAGE=FOLDER for each page another package ships. Lists are |-separated:
# a page's text may hold semicolons, so nothing here goes through CMake's lists.
cmake_minimum_required(VERSION 3.20)

string(REPLACE "|" ";" shipped "${SHIPPED}")
string(REPLACE "|" ";" elsewhere "${ELSEWHERE}")
get_filename_component(pageDir "${PAGE}" DIRECTORY)

file(READ "${SOURCE}" text)
set(out "")
set(linkPattern "!?\\[[^]]*\\]\\([^)]*\\)")
while(TRUE)
    string(REGEX MATCH "${linkPattern}" link "${text}")
    if(link STREQUAL "")
        break()
    endif()
    string(FIND "${text}" "${link}" at)
    string(LENGTH "${link}" length)
    string(SUBSTRING "${text}" 0 ${at} before)
    math(EXPR after "${at} + ${length}")
    string(SUBSTRING "${text}" ${after} -1 text)
    string(APPEND out "${before}")

    string(REGEX REPLACE "^!?\\[([^]]*)\\]\\(([^)]*)\\)$" "\\1" label "${link}")
    string(REGEX REPLACE "^!?\\[([^]]*)\\]\\(([^)]*)\\)$" "\\2" target "${link}")
    # Addresses (https:, mailto:), links within the page and empty targets stay as they are.
    if(target MATCHES "^[a-zA-Z][a-zA-Z0-9+.-]*:" OR target MATCHES "^#" OR target STREQUAL "")
        string(APPEND out "${link}")
        continue()
    endif()
    string(FIND "${target}" "#" hash)
    set(file "${target}")
    set(anchor "")
    if(hash GREATER_EQUAL 0)
        string(SUBSTRING "${target}" 0 ${hash} file)
        string(SUBSTRING "${target}" ${hash} -1 anchor)
    endif()
    if(pageDir STREQUAL "")
        set(resolved "${file}")
    else()
        set(resolved "${pageDir}/${file}")
    endif()
    cmake_path(NORMAL_PATH resolved)
    if(resolved IN_LIST shipped)
        string(APPEND out "${link}")
        continue()
    endif()
    set(place "${resolved}${anchor}")
    set(owner "the tavServer sources")
    foreach(entry IN LISTS elsewhere)
        string(REPLACE "=" ";" fields "${entry}")
        list(GET fields 0 otherPage)
        if(otherPage STREQUAL resolved)
            list(GET fields 1 package)
            list(GET fields 2 folder)
            set(place "${folder}/${resolved}${anchor}")
            set(owner "the ${package} package")
            break()
        endif()
    endforeach()
    # A link that reads as its own path becomes the place; any other keeps its words.
    get_filename_component(fileName "${file}" NAME)
    if(label STREQUAL file OR label STREQUAL resolved OR label STREQUAL fileName)
        string(APPEND out "${place} in ${owner}")
    else()
        string(APPEND out "${label} (${place} in ${owner})")
    endif()
endwhile()
string(APPEND out "${text}")
file(WRITE "${OUTPUT}" "${out}")
