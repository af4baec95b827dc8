# Installation: the executable, its man page, the libraries with their headers, and a CMake
# package so that another project can write find_package(motravex) and link motravex::motravex.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(MOTRAVEX_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/motravex)

install(TARGETS motravex_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/motravex.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Every layer, and the umbrella that links them all. The layers' include directories already
# name include/motravex for the installed tree.
install(TARGETS motravex motravex_platform motravex_core motravex_vocab motravex_image
                motravex_text motravex_driver motravex_api
        EXPORT motravexTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
# Headers keep their layer directory, as the sources include them ("api/convert.h"); the
# helpers of the tests stay behind.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/motravex
        FILES_MATCHING PATTERN "*.h"
        REGEX "_test(_support|ing)?\\.h$" EXCLUDE)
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

include(${CMAKE_CURRENT_LIST_DIR}/MotravexDocs.cmake)

if(MOTRAVEX_TESTS)
  # Installs into a prefix of its own, builds examples/library_demo against it as another
  # project would, and runs it on the bundled images, comparing with the installed executable.
  # It needs the whole build, as `cmake --install` does.
  add_test(NAME install.library_demo
           COMMAND ${CMAKE_COMMAND}
                   -DBUILD_DIR=${PROJECT_BINARY_DIR}
                   -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
                   -DWORK_DIR=${PROJECT_BINARY_DIR}/install-test
                   -DCONFIG=$<CONFIG>
                   -DGENERATOR=${CMAKE_GENERATOR}
                   -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
                   -DSANITIZE=${MOTRAVEX_SANITIZE}
                   -P ${PROJECT_SOURCE_DIR}/tests/install/install_test.cmake)
  set_tests_properties(install.library_demo PROPERTIES TIMEOUT 120)
endif()
