# Installs the build into a prefix of its own, builds examples/library_demo against that prefix
# as another project would, and checks that the demo and the installed executable turn every
# bundled image into the same text image.
#
#   cmake -DBUILD_DIR=<build> -DSOURCE_DIR=<repo> -DWORK_DIR=<scratch> [-DCONFIG=<type>]
#         [-DGENERATOR=<generator>] [-DCXX_COMPILER=<c++>] [-DSANITIZE=ON]
#         -P tests/install/install_test.cmake
cmake_minimum_required(VERSION 3.25)

foreach(var BUILD_DIR SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

# Runs a command; stops the test with its output when it fails.
function(run)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "WORKING_DIRECTORY" "COMMAND")
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${WORK_DIR})
  endif()
  execute_process(COMMAND ${arg_COMMAND} WORKING_DIRECTORY ${arg_WORKING_DIRECTORY}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " shown "${arg_COMMAND}")
    message(FATAL_ERROR "failed (${rc}): ${shown}\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

set(config_args)
if(CONFIG)
  set(config_args --config ${CONFIG})
endif()
run(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} ${config_args})

foreach(installed bin/motravex share/man/man1/motravex.1 include/motravex/api/convert.h
                  include/motravex/core/workspace.h include/motravex/platform/memory_files.h)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
file(GLOB_RECURSE test_headers ${prefix}/include/*test*.h ${prefix}/include/*.cpp)
if(test_headers)
  message(FATAL_ERROR "installed with the headers: ${test_headers}")
endif()
file(GLOB_RECURSE package_files ${prefix}/*/motravexConfig.cmake
                                ${prefix}/*/motravexConfigVersion.cmake)
list(LENGTH package_files package_count)
if(NOT package_count EQUAL 2)
  message(FATAL_ERROR "package files installed: ${package_files}")
endif()

# The demo, configured only against the prefix: not the build tree, nor any package registry.
set(demo ${WORK_DIR}/demo-build)
set(demo_args -S ${SOURCE_DIR}/examples/library_demo -B ${demo}
              -DCMAKE_PREFIX_PATH=${prefix}
              -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
              -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
if(GENERATOR)
  list(APPEND demo_args -G ${GENERATOR})
endif()
if(CXX_COMPILER)
  list(APPEND demo_args -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()
if(CONFIG)
  list(APPEND demo_args -DCMAKE_BUILD_TYPE=${CONFIG})
endif()
if(SANITIZE)
  # The installed libraries are instrumented; a program linking them must be too.
  list(APPEND demo_args "-DCMAKE_CXX_FLAGS=-fsanitize=address,undefined"
                        "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined")
endif()
run(COMMAND ${CMAKE_COMMAND} ${demo_args})
file(STRINGS ${demo}/CMakeCache.txt found_dir REGEX "^motravex_DIR:")
string(FIND "${found_dir}" "${prefix}/" at)
if(NOT at GREATER -1)
  message(FATAL_ERROR "the demo found the package elsewhere: ${found_dir}")
endif()
run(COMMAND ${CMAKE_COMMAND} --build ${demo} ${config_args})
file(GLOB_RECURSE demo_exe LIST_DIRECTORIES false ${demo}/library_demo ${demo}/*/library_demo)
if(NOT demo_exe)
  message(FATAL_ERROR "library_demo was not built in ${demo}")
endif()
list(GET demo_exe 0 demo_exe)

file(GLOB images RELATIVE ${SOURCE_DIR}/examples ${SOURCE_DIR}/examples/*.47P)
if(NOT images)
  message(FATAL_ERROR "no examples/*.47P to convert")
endif()
set(run_dir ${WORK_DIR}/run)
file(MAKE_DIRECTORY ${run_dir})
set(converted 0)
foreach(image ${images})
  file(COPY ${SOURCE_DIR}/examples/${image} DESTINATION ${run_dir})
  string(REGEX REPLACE "\\..*$" "" base ${image})
  execute_process(COMMAND ${prefix}/bin/motravex ${image} WORKING_DIRECTORY ${run_dir}
                  RESULT_VARIABLE cli_rc OUTPUT_QUIET ERROR_QUIET)
  execute_process(COMMAND ${demo_exe} ${image} WORKING_DIRECTORY ${run_dir}
                  RESULT_VARIABLE demo_rc OUTPUT_FILE ${run_dir}/${base}.demo
                  ERROR_VARIABLE demo_err)
  if(NOT cli_rc EQUAL 0)
    message(FATAL_ERROR "${image}: the installed motravex exited with ${cli_rc}")
  endif()
  if(EXISTS ${run_dir}/${base}.AS7)
    if(NOT demo_rc EQUAL 0)
      message(FATAL_ERROR "${image}: the demo failed (${demo_rc}): ${demo_err}")
    endif()
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${run_dir}/${base}.AS7
                            ${run_dir}/${base}.demo RESULT_VARIABLE differ)
    if(NOT differ EQUAL 0)
      message(FATAL_ERROR "${image}: the demo's text image differs from ${base}.AS7")
    endif()
    math(EXPR converted "${converted} + 1")
  elseif(NOT demo_rc EQUAL 1)
    # motravex wrote no text image: an invalid image, which the demo must reject too.
    message(FATAL_ERROR "${image}: motravex wrote no text image, the demo exited ${demo_rc}")
  endif()
endforeach()
if(converted EQUAL 0)
  message(FATAL_ERROR "none of the examples converted")
endif()
list(LENGTH images image_count)
message(STATUS "library_demo agrees with motravex on ${image_count} image(s), "
               "${converted} converted")
