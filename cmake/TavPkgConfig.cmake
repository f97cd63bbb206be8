# SPDX-FileCopyrightText: 2026 The tavServer developers
# SPDX-License-Identifier: Apache-2.0
# pkg_check_modules for a build tree that outlives what it found. pkg-config's answer is cached, so
# a tree configured while a library was there goes on linking it after it is gone (a foreign
# architecture's libisal-dev replaces the native one, say) and fails with a bare "cannot find".
# Here each library found is also a dependency of the configuration: once one is gone, the next
# build configures again, says so, and looks anew, so that what the tree now lacks is said by the
# check that needs it.
macro(tav_pkg_check_modules prefix module)
    get_cmake_property(tavCachedVariables CACHE_VARIABLES)
    set(tavGone "")
    if(${prefix}_FOUND)
        foreach(tavVariable IN LISTS tavCachedVariables)
            if(tavVariable MATCHES "^pkgcfg_lib_${prefix}_" AND NOT EXISTS "${${tavVariable}}")
                list(APPEND tavGone "${${tavVariable}}")
            endif()
        endforeach()
    endif()
    if(tavGone)
        list(JOIN tavGone ", " tavGone)
        message(NOTICE "${module}: ${tavGone}, found when this tree was configured, is gone; "
                       "looking for ${module} again")
        foreach(tavVariable IN LISTS tavCachedVariables)
            if(tavVariable MATCHES "^(pkgcfg_lib_)?${prefix}_|^__pkg_config_[a-z]+_${prefix}$")
                unset(${tavVariable} CACHE)
            endif()
        endforeach()
    endif()

    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET ${module})
    if(${prefix}_FOUND)
        get_cmake_property(tavCachedVariables CACHE_VARIABLES)
        foreach(tavVariable IN LISTS tavCachedVariables)
            if(tavVariable MATCHES "^pkgcfg_lib_${prefix}_")
                set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${${tavVariable}}")
            endif()
        endforeach()
    endif()
endmacro()
