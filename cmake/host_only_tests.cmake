# host_only_tests(TARGET REASON REGEX...)
#
# Disables, in this build, the GoogleTest cases of TARGET (found by gtest_discover_tests, which
# must come first in the same folder) whose names match one of the REGEXes. ctest lists them as
# "Not Run (Disabled)" with the label `host-only`, so what was left out stays in sight; REASON
# is written beside them in the build folder.
#
# For tests of host-build seams that a build for the router itself does not have (e.g. driver
# files leading to a fixtures folder): the router's real paths and clock are not the build
# machine's to write.
function(host_only_tests target reason)
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_host_only.cmake")
    set(body "# ${reason}\n")
    foreach(regex IN LISTS ARGN)
        string(APPEND body
            "foreach(t IN LISTS ${target}_TESTS)\n"
            "    if(t MATCHES [==[${regex}]==])\n"
            "        set_tests_properties(\"\${t}\" PROPERTIES DISABLED TRUE LABELS host-only)\n"
            "    endif()\n"
            "endforeach()\n")
    endforeach()
    file(WRITE "${script}" "${body}")
    # Read by ctest after the discovered tests' own file (appended after it).
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
