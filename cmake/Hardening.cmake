# The programs are hardened as the distributions build theirs.
#
# Linux: a build that is not for the debugger or the sanitizers takes the compiler and linker
# flags that dpkg-buildflags gives a Debian package built with hardening=+all, so that every
# release gets what its own dpkg offers (Debian 13 adds stack clash and control-flow protection
# to 12's stack protector, fortified functions, full RELRO and immediate binding). The build type
# keeps choosing the optimisation and the debug information, and Reproducible.cmake the file
# names the compiler sees: dpkg-buildflags's own -O2, -g and path mapping are left out.
#
# Windows (MinGW): the stack protector. Its run-time functions come with mingw-w64 from version
# 11 on; before that (Debian 12's 10) only GCC's libssp has them, linked statically so that no
# DLL more ships. ASLR, high-entropy ASLR and DEP are the linker's defaults.
if(WIN32)
    if(MINGW)
        add_compile_options(-fstack-protector-strong)
        include(CheckCXXSourceCompiles)
        check_cxx_source_compiles([=[
            extern "C" void __stack_chk_fail(void);
            int main() { __stack_chk_fail(); }]=] caddelow_runtime_has_stack_protector)
        if(NOT caddelow_runtime_has_stack_protector)
            execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libssp.a
                OUTPUT_VARIABLE caddelow_libssp OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(NOT IS_ABSOLUTE "${caddelow_libssp}" OR NOT EXISTS "${caddelow_libssp}")
                message(FATAL_ERROR "The stack protector needs libssp.a, which "
                    "${CMAKE_CXX_COMPILER} does not have")
            endif()
            link_libraries(${caddelow_libssp})
        endif()
    endif()
    return()
endif()

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
    message(STATUS "No dpkg-buildflags: the programs are built with the compiler's defaults")
    return()
endif()
set(hardening_flags)
foreach(flag CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env
            "DEB_BUILD_MAINT_OPTIONS=hardening=+all reproducible=-fixfilepath,-fixdebugpath"
            "DEB_${flag}_MAINT_STRIP=-g -O2" ${DPKG_BUILDFLAGS} --get ${flag}
        OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "dpkg-buildflags --get ${flag} failed")
    endif()
    separate_arguments(value UNIX_COMMAND "${value}")
    set(hardening_${flag} ${value})
endforeach()
set(hardened "$<AND:$<NOT:$<CONFIG:Debug>>,$<NOT:$<BOOL:${CADDELOW_SANITIZE}>>>")
add_compile_options("$<${hardened}:${hardening_CPPFLAGS};${hardening_CXXFLAGS}>")
add_link_options("$<${hardened}:${hardening_LDFLAGS}>")
