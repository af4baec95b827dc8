# Installation: the executable, its man page, the library with its public headers, a CMake
# package so that another project can write find_package(motravex) and link motravex::motravex
# (shared) or motravex::motravex_static, and a pkg-config file.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(MOTRAVEX_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/motravex)

install(TARGETS motravex_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/motravex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Where bash-completion looks for a command's completion when it is first completed.
install(FILES ${PROJECT_SOURCE_DIR}/completions/motravex
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

# The library, shared and static, with the public headers alone: the layers under it are
# compiled into it and their headers stay behind.
install(TARGETS motravex_shared motravex_static
        EXPORT motravexTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/src/api/motravex/motravex.h
              ${PROJECT_SOURCE_DIR}/src/api/motravex/motravex.hpp
              ${PROJECT_SOURCE_DIR}/src/api/motravex/export.h
              ${PROJECT_BINARY_DIR}/generated/motravex/version.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/motravex)
install(EXPORT motravexTargets
        NAMESPACE motravex::
        DESTINATION ${MOTRAVEX_CMAKE_INSTALL_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/motravexConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/motravexConfig.cmake
                              INSTALL_DESTINATION ${MOTRAVEX_CMAKE_INSTALL_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/motravexConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION}
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/motravexConfig.cmake
              ${PROJECT_BINARY_DIR}/motravexConfigVersion.cmake
        DESTINATION ${MOTRAVEX_CMAKE_INSTALL_DIR})

# For builds that do not use CMake: pkg-config motravex. A program linking the static library
# needs the C++ runtime, which a C compiler does not add by itself.
# The prefix is found from where the file lies, so `cmake --install --prefix` elsewhere still
# gives a file that points at its own tree.
file(RELATIVE_PATH MOTRAVEX_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig
     ${CMAKE_INSTALL_PREFIX})
configure_file(${CMAKE_CURRENT_LIST_DIR}/motravex.pc.in ${PROJECT_BINARY_DIR}/motravex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/motravex.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

include(${CMAKE_CURRENT_LIST_DIR}/MotravexDocs.cmake)

if(MOTRAVEX_TESTS)
  # Installs into a prefix of its own, builds the C++ and the C example against it as another
  # project would (through find_package and through pkg-config), and runs them on the bundled
  # examples, comparing with the installed executable. It needs the whole build, as
  # `cmake --install` does.
  add_test(NAME install.library_demo
           COMMAND ${CMAKE_COMMAND}
                   -DBUILD_DIR=${PROJECT_BINARY_DIR}
                   -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -DWORK_DIR=${PROJECT_BINARY_DIR}/install-test
                   -DCONFIG=$<CONFIG>
                   -DGENERATOR=${CMAKE_GENERATOR}
                   -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
                   -DSANITIZE=${MOTRAVEX_SANITIZE}
                   -DTSAN=${MOTRAVEX_TSAN}
                   -DVERSION=${PROJECT_VERSION}
                   -P ${PROJECT_SOURCE_DIR}/tests/install/install_test.cmake)
  set_tests_properties(install.library_demo PROPERTIES TIMEOUT 240)
endif()
