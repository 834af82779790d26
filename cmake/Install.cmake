# What `cmake --install` puts where: brcam in bin/, the camera module and the simulated driver in
# the library folder (on Windows beside brcam in bin/). Every installed file finds the others
# through a run path relative to itself, so the installed tree works wherever it is put.
if(BRENLO_BUILD_TOOLS)
    install(TARGETS brcam RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # The libraries brcam may link, from wherever the tree is installed.
    if(IS_ABSOLUTE "${BRENLO_BIN_TO_LIB}")
        set_target_properties(brcam PROPERTIES INSTALL_RPATH "${BRENLO_BIN_TO_LIB}")
    else()
        set_target_properties(brcam PROPERTIES INSTALL_RPATH "$ORIGIN/${BRENLO_BIN_TO_LIB}")
    endif()
endif()

install(TARGETS dal_BrenloCamera BrCamD
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The module loads the driver by its SONAME from the folder it was itself loaded from.
set_target_properties(dal_BrenloCamera PROPERTIES INSTALL_RPATH "$ORIGIN")

# Built with their installed run paths, so that nothing rewrites them at install time: CMake's
# rewrite needs room, which it leaves as empty entries in the build tree's run path, and the
# loader reads an empty entry as the working folder (brcam run from the build tree would load a
# libtiff planted there). In the build tree the driver lies beside the module for "$ORIGIN".
set_target_properties(dal_BrenloCamera PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
if(TARGET brcam)
    set_target_properties(brcam PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
endif()
get_target_property(module_dir dal_BrenloCamera BINARY_DIR)
set_target_properties(BrCamD PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${module_dir})

# Further programs and packages (the Python package, for example) add their install rules
# below, with destinations under the same folders.
