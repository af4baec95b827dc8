# The Windows build's deliverables: `make windows-zip` packs what a user downloads.
set(MOTRAVEX_ZIP_DIR ${PROJECT_BINARY_DIR}/zip/motravex-${PROJECT_VERSION}-windows)
file(GLOB examples ${PROJECT_SOURCE_DIR}/examples/*.47P ${PROJECT_SOURCE_DIR}/examples/*.AS7
     ${PROJECT_SOURCE_DIR}/examples/*.UUE)
set(copy_licence)
foreach(name LICENSE LICENSE.txt LICENSE.md COPYING)
  if(EXISTS ${PROJECT_SOURCE_DIR}/${name} AND NOT copy_licence)
    set(copy_licence COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/${name}
                     ${MOTRAVEX_ZIP_DIR}/LICENSE.txt)
  endif()
endforeach()
add_custom_target(windows_zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${PROJECT_BINARY_DIR}/zip
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MOTRAVEX_ZIP_DIR}/examples
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:motravex_cli> ${MOTRAVEX_ZIP_DIR}/
  COMMAND ${CMAKE_COMMAND} -DMAN_PAGE=${PROJECT_SOURCE_DIR}/docs/motravex.1
          -DOUTPUT=${MOTRAVEX_ZIP_DIR}/motravex.txt -P ${PROJECT_SOURCE_DIR}/cmake/man_to_text.cmake
  ${copy_licence}
  COMMAND ${CMAKE_COMMAND} -E copy ${examples} ${MOTRAVEX_ZIP_DIR}/examples/
  COMMAND ${CMAKE_COMMAND} -E chdir ${PROJECT_BINARY_DIR}/zip ${CMAKE_COMMAND} -E tar cf
          ${PROJECT_BINARY_DIR}/motravex-${PROJECT_VERSION}-windows.zip --format=zip
          motravex-${PROJECT_VERSION}-windows
  DEPENDS motravex_cli
  COMMENT "Packing motravex-${PROJECT_VERSION}-windows.zip"
  VERBATIM)
