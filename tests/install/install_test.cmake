# Installs the build into a prefix of its own and checks what it holds (the public headers
# alone, the libraries with their soname and exports, the package files). Then builds the
# C++ and the C programs of examples/library_demo against that prefix as another project would,
# once through find_package and once through pkg-config, and checks that all four turn every
# bundled example into the same bytes as the installed executable, in both directions.
#
#   cmake -DBUILD_DIR=<build> -DSOURCE_DIR=<repo> -DWORK_DIR=<scratch> [-DCONFIG=<type>]
#         [-DGENERATOR=<generator>] [-DCXX_COMPILER=<c++>] [-DSANITIZE=ON] [-DVERSION=<x.y.z>]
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

# --- What the prefix holds.
file(GLOB_RECURSE headers RELATIVE ${prefix}/include ${prefix}/include/*)
list(SORT headers)
set(public_headers motravex/export.h motravex/motravex.h motravex/motravex.hpp motravex/version.h)
if(NOT headers STREQUAL public_headers)
  message(FATAL_ERROR "installed headers: ${headers}\nexpected: ${public_headers}")
endif()
file(GLOB libdirs LIST_DIRECTORIES true ${prefix}/lib ${prefix}/lib64 ${prefix}/lib/*-linux-gnu)
foreach(dir ${libdirs})
  if(EXISTS ${dir}/libmotravex.so)
    set(libdir ${dir})
  endif()
endforeach()
if(NOT libdir)
  message(FATAL_ERROR "libmotravex.so is not installed")
endif()
foreach(installed bin/motravex share/man/man1/motravex.1
                  share/bash-completion/completions/motravex)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
foreach(installed libmotravex.a pkgconfig/motravex.pc cmake/motravex/motravexConfig.cmake
                  cmake/motravex/motravexConfigVersion.cmake)
  if(NOT EXISTS ${libdir}/${installed})
    message(FATAL_ERROR "not installed: ${libdir}/${installed}")
  endif()
endforeach()
file(GLOB layer_archives ${libdir}/libmotravex_*)
if(layer_archives)
  message(FATAL_ERROR "the layers' own libraries were installed: ${layer_archives}")
endif()

find_program(READELF readelf)
if(READELF)
  execute_process(COMMAND ${READELF} -d ${libdir}/libmotravex.so OUTPUT_VARIABLE dynamic)
  string(REGEX MATCH "Library soname: \\[[^]]*\\]" soname "${dynamic}")
  string(REGEX MATCH "^[0-9]+" major "${VERSION}")
  if(NOT soname STREQUAL "Library soname: [libmotravex.so.${major}]")
    message(FATAL_ERROR "soname of libmotravex.so: '${soname}', version ${VERSION}")
  endif()
endif()
if(NOT EXISTS ${libdir}/libmotravex.so.${VERSION})
  message(FATAL_ERROR "libmotravex.so.${VERSION} is not installed")
endif()

# Only the API is exported: not our internals, nor the standard library's templates.
find_program(NM nm)
if(NM)
  execute_process(COMMAND ${NM} -D --defined-only -C ${libdir}/libmotravex.so
                  OUTPUT_VARIABLE exported RESULT_VARIABLE nm_rc)
  if(NOT nm_rc EQUAL 0)
    message(FATAL_ERROR "nm failed on libmotravex.so")
  endif()
  string(REPLACE "\n" ";" exported "${exported}")
  set(cpp_api "status_name|version|image_to_text|document_to_images|list_document|inspect_image")
  string(APPEND cpp_api "|check_image|base_name_of")
  set(api_count 0)
  foreach(line ${exported})
    if(line MATCHES "^[0-9a-f]+ ([A-Za-z]) (.*)$")
      set(symbol "${CMAKE_MATCH_2}")
      # The internal layers share the namespace and some names (image_to_text of a workspace),
      # so a C++ symbol counts only with a name of the interface and none of our types but its
      # own.
      if(NOT symbol MATCHES "^motravex_[a-z_]+$" AND
         (NOT symbol MATCHES "^motravex::(${cpp_api})(\\[abi:cxx11\\])?\\(" OR
          symbol MATCHES "Workspace|platform::"))
        message(FATAL_ERROR "libmotravex.so exports more than the API: ${line}")
      endif()
      math(EXPR api_count "${api_count} + 1")
    endif()
  endforeach()
  if(api_count LESS 10)
    message(FATAL_ERROR "libmotravex.so exports only ${api_count} symbols of the API")
  endif()
endif()

# --- The demos, built against the prefix only: not the build tree, nor any package registry.
set(san_flags)
if(SANITIZE)
  # The installed libraries are instrumented; a program linking them must be too.
  set(san_flags -fsanitize=address,undefined)
elseif(TSAN)
  set(san_flags -fsanitize=thread)
endif()
string(REPLACE ";" " " san_string "${san_flags}")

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
if(san_flags)
  list(APPEND demo_args "-DCMAKE_CXX_FLAGS=${san_string}" "-DCMAKE_C_FLAGS=${san_string}"
                        "-DCMAKE_EXE_LINKER_FLAGS=${san_string}")
endif()
run(COMMAND ${CMAKE_COMMAND} ${demo_args})
file(STRINGS ${demo}/CMakeCache.txt found_dir REGEX "^motravex_DIR:")
string(FIND "${found_dir}" "${prefix}/" at)
if(NOT at GREATER -1)
  message(FATAL_ERROR "the demo found the package elsewhere: ${found_dir}")
endif()
file(STRINGS ${demo}/CMakeCache.txt c_compiler REGEX "^CMAKE_C_COMPILER:")
string(REGEX REPLACE "^[^=]*=" "" c_compiler "${c_compiler}")
run(COMMAND ${CMAKE_COMMAND} --build ${demo} ${config_args})
set(demos)
foreach(name library_demo library_demo_c library_demo_c_static)
  file(GLOB_RECURSE exe LIST_DIRECTORIES false ${demo}/${name} ${demo}/*/${name})
  if(NOT exe)
    message(FATAL_ERROR "${name} was not built in ${demo}")
  endif()
  list(GET exe 0 exe)
  list(APPEND demos ${exe})
endforeach()

# The same two programs through pkg-config, with the compilers CMake found above.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(pc_env ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig PKG_CONFIG_LIBDIR=${libdir}/pkgconfig)
execute_process(COMMAND ${pc_env} ${PKG_CONFIG} --modversion motravex
                OUTPUT_VARIABLE pc_version OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT pc_version STREQUAL VERSION)
  message(FATAL_ERROR "pkg-config gives version '${pc_version}', the project ${VERSION}")
endif()
execute_process(COMMAND ${pc_env} ${PKG_CONFIG} --cflags --libs motravex
                OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE pc_rc)
if(NOT pc_rc EQUAL 0)
  message(FATAL_ERROR "pkg-config --cflags --libs motravex failed")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
set(pc_dir ${WORK_DIR}/pc-build)
file(MAKE_DIRECTORY ${pc_dir})
set(cxx ${CXX_COMPILER})
if(NOT cxx)
  set(cxx c++)
endif()
run(COMMAND ${cxx} -std=c++20 ${san_flags} ${SOURCE_DIR}/examples/library_demo/main.cpp
            ${pc_flags} -Wl,-rpath,${libdir} -o ${pc_dir}/library_demo)
run(COMMAND ${c_compiler} ${san_flags} ${SOURCE_DIR}/examples/library_demo/main.c ${pc_flags}
            -Wl,-rpath,${libdir} -o ${pc_dir}/library_demo_c)
list(APPEND demos ${pc_dir}/library_demo ${pc_dir}/library_demo_c)

# The version header in the preprocessor's hands: each macro a number #if can compare, and the
# three agreeing with the library's own motravex_version().
run(COMMAND ${c_compiler} ${san_flags} ${SOURCE_DIR}/tests/install/version_consumer.c ${pc_flags}
            -Wl,-rpath,${libdir} -o ${pc_dir}/version_consumer)
execute_process(COMMAND ${pc_dir}/version_consumer RESULT_VARIABLE version_rc
                OUTPUT_VARIABLE version_out ERROR_VARIABLE version_err
                OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT version_rc EQUAL 0 OR NOT version_out STREQUAL VERSION)
  message(FATAL_ERROR "version_consumer (${version_rc}) gave '${version_out}' for ${VERSION}: "
                      "${version_err}")
endif()

# --- Every bundled example, each way, beside the installed executable.
file(GLOB images RELATIVE ${SOURCE_DIR}/examples ${SOURCE_DIR}/examples/*.47P)
file(GLOB documents RELATIVE ${SOURCE_DIR}/examples ${SOURCE_DIR}/examples/*.AS7
                                                    ${SOURCE_DIR}/examples/*.UUE)
if(NOT images OR NOT documents)
  message(FATAL_ERROR "no examples to convert: ${images} ${documents}")
endif()

# Images are named with a directory part, so the base name the text's "\FILE=" line is made
# of keeps the directory and loses only the extension.
set(run_dir ${WORK_DIR}/images)
file(MAKE_DIRECTORY ${run_dir}/sub)
set(converted 0)
foreach(image ${images})
  file(COPY ${SOURCE_DIR}/examples/${image} DESTINATION ${run_dir}/sub)
  string(REGEX REPLACE "\\..*$" "" base ${image})
  execute_process(COMMAND ${prefix}/bin/motravex ./sub/${image} WORKING_DIRECTORY ${run_dir}
                  RESULT_VARIABLE cli_rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT cli_rc EQUAL 0)
    message(FATAL_ERROR "${image}: the installed motravex exited with ${cli_rc}")
  endif()
  foreach(exe ${demos})
    execute_process(COMMAND ${exe} ./sub/${image} WORKING_DIRECTORY ${run_dir}
                    RESULT_VARIABLE demo_rc OUTPUT_FILE ${run_dir}/${base}.demo
                    ERROR_VARIABLE demo_err)
    if(EXISTS ${run_dir}/sub/${base}.AS7)
      if(NOT demo_rc EQUAL 0)
        message(FATAL_ERROR "${image}: ${exe} failed (${demo_rc}): ${demo_err}")
      endif()
      execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${run_dir}/sub/${base}.AS7
                              ${run_dir}/${base}.demo RESULT_VARIABLE differ)
      if(NOT differ EQUAL 0)
        message(FATAL_ERROR "${image}: the text image of ${exe} differs from ${base}.AS7")
      endif()
      math(EXPR converted "${converted} + 1")
    elseif(NOT demo_rc EQUAL 1)
      # motravex wrote no text image: an invalid image, which the demo must reject too.
      message(FATAL_ERROR "${image}: motravex wrote no text image, ${exe} exited ${demo_rc}")
    endif()
  endforeach()
endforeach()
if(converted EQUAL 0)
  message(FATAL_ERROR "none of the examples converted")
endif()

# Documents: each program writes its images into a directory of its own holding only a copy
# of the document; the directories must then hold the same files with the same bytes.
set(written 0)
foreach(document ${documents})
  set(cli_dir ${WORK_DIR}/documents/${document}/cli)
  file(MAKE_DIRECTORY ${cli_dir})
  file(COPY ${SOURCE_DIR}/examples/${document} DESTINATION ${cli_dir})
  execute_process(COMMAND ${prefix}/bin/motravex ${document} WORKING_DIRECTORY ${cli_dir}
                  RESULT_VARIABLE cli_rc OUTPUT_QUIET ERROR_QUIET)
  if(NOT cli_rc EQUAL 0)
    message(FATAL_ERROR "${document}: the installed motravex exited with ${cli_rc}")
  endif()
  file(GLOB cli_files RELATIVE ${cli_dir} ${cli_dir}/*)
  list(REMOVE_ITEM cli_files ${document})
  list(SORT cli_files)
  if(NOT cli_files)
    message(FATAL_ERROR "${document}: motravex wrote no image")
  endif()
  set(n 0)
  foreach(exe ${demos})
    math(EXPR n "${n} + 1")
    set(dir ${WORK_DIR}/documents/${document}/demo${n})
    file(MAKE_DIRECTORY ${dir})
    file(COPY ${SOURCE_DIR}/examples/${document} DESTINATION ${dir})
    execute_process(COMMAND ${exe} ${document} WORKING_DIRECTORY ${dir}
                    RESULT_VARIABLE demo_rc ERROR_VARIABLE demo_err OUTPUT_QUIET)
    if(NOT demo_rc EQUAL 0)
      message(FATAL_ERROR "${document}: ${exe} failed (${demo_rc}): ${demo_err}")
    endif()
    file(GLOB demo_files RELATIVE ${dir} ${dir}/*)
    list(REMOVE_ITEM demo_files ${document})
    list(SORT demo_files)
    if(NOT demo_files STREQUAL cli_files)
      message(FATAL_ERROR "${document}: ${exe} wrote ${demo_files}, motravex ${cli_files}")
    endif()
    foreach(file ${cli_files})
      execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${cli_dir}/${file} ${dir}/${file}
                      RESULT_VARIABLE differ)
      if(NOT differ EQUAL 0)
        message(FATAL_ERROR "${document}: ${file} of ${exe} differs from motravex's")
      endif()
      math(EXPR written "${written} + 1")
    endforeach()
  endforeach()
endforeach()

list(LENGTH images image_count)
list(LENGTH documents document_count)
list(LENGTH demos demo_count)
message(STATUS "${demo_count} demo builds agree with motravex on ${image_count} image(s) "
               "(${converted} text images compared) and ${document_count} document(s) "
               "(${written} images compared)")
