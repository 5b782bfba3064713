# Installs a build tree into a fresh prefix, checks what was installed, then
# configures, builds and runs the consumer project against that prefix only.
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... [-DCXX_COMPILER=...]
#         [-DBUILD_TYPE=...] -P run_consumer_test.cmake
foreach(var BUILD_DIR SOURCE_DIR WORK_DIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(installed bin/dfp bin/dfp-solve include/dfp/driver.h include/dfp/objective.h include/dfp/platform.h
                  include/dfp/polynomial.h include/dfp/status.h include/dfp/global.h include/dfp/plot.h)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
# Only the library's own headers, under dfp/: no test hooks, no generic names.
file(GLOB_RECURSE headers RELATIVE ${prefix} ${prefix}/*.h)
foreach(header IN LISTS headers)
  if(NOT header MATCHES "^include/dfp/[a-z_]+\\.h$" OR header MATCHES "test_hooks")
    message(FATAL_ERROR "installed header outside the API: ${header}")
  endif()
endforeach()

# The public headers hold no internals of the library: no work-memory arena,
# no trace fast path.
foreach(header IN LISTS headers)
  file(READ ${prefix}/${header} text)
  foreach(internal WorkMemory BlockHeader allocate_zeroed WorkArray thread_trace_sink trace_to_sink)
    string(FIND "${text}" "${internal}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "installed header ${header} shows the internal ${internal}")
    endif()
  endforeach()
endforeach()

# The README's example, cut out of README.md between its markers.
file(READ ${README} readme)
string(REGEX MATCH "<!-- example: begin -->[^`]*```cpp\n(.*)```[^`]*<!-- example: end -->" found "${readme}")
if(NOT found)
  message(FATAL_ERROR "no example between the markers in ${README}")
endif()
file(WRITE ${WORK_DIR}/readme_example.cpp "${CMAKE_MATCH_1}")
file(GLOB_RECURSE config ${prefix}/*/dfpConfig.cmake)
if(NOT config)
  message(FATAL_ERROR "package configuration not installed under ${prefix}")
endif()
foreach(name dfp dfp_global dfp_plot)
  file(GLOB_RECURSE library ${prefix}/*/lib${name}.a)
  if(NOT library)
    message(FATAL_ERROR "lib${name}.a not installed under ${prefix}")
  endif()
endforeach()

set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${prefix}
    -DEXAMPLE_SOURCE=${WORK_DIR}/readme_example.cpp
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
if(CXX_COMPILER)
  list(APPEND configure -DCMAKE_CXX_COMPILER=${CXX_COMPILER})
endif()
if(BUILD_TYPE)
  list(APPEND configure -DCMAKE_BUILD_TYPE=${BUILD_TYPE})
endif()
run(${configure})
string(FIND "${last_output}" "dfp package: ${prefix}/" found)
if(found EQUAL -1)
  message(FATAL_ERROR "the consumer did not find the package under ${prefix}:\n${last_output}")
endif()
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/consumer)
message(STATUS "consumer: ${last_output}")
run(${WORK_DIR}/build/readme_example)
message(STATUS "README example: ${last_output}")

# The same consumer built by hand from pkg-config's flags.
file(GLOB_RECURSE pc_file ${prefix}/*/pkgconfig/dfp.pc)
if(NOT pc_file)
  message(FATAL_ERROR "dfp.pc not installed under ${prefix}")
endif()
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run(pkg-config --cflags --libs dfp)
string(STRIP "${last_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
if(NOT CXX_COMPILER)
  set(CXX_COMPILER c++)
endif()
run(${CXX_COMPILER} ${SOURCE_DIR}/main.cpp ${pc_flags} -pthread -o ${WORK_DIR}/consumer_pc)
run(${WORK_DIR}/consumer_pc)
message(STATUS "consumer through pkg-config: ${last_output}")

# The installed programs run from the prefix too.
run(${prefix}/bin/dfp-solve --quiet "(x0-1)^2 + 2*(x1+2)^2")
string(FIND "${last_output}" "ended: " found)
if(found EQUAL -1)
  message(FATAL_ERROR "installed dfp-solve printed no summary:\n${last_output}")
endif()
