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

foreach(installed bin/dfp bin/dfp-solve include/dfp/driver.h include/dfp/objective.h include/dfp/platform.h)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "not installed: ${installed}")
  endif()
endforeach()
file(GLOB_RECURSE library ${prefix}/*/libdfp.a)
file(GLOB_RECURSE config ${prefix}/*/dfpConfig.cmake)
if(NOT library OR NOT config)
  message(FATAL_ERROR "library or package configuration not installed under ${prefix}")
endif()

set(configure ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR}/build -DCMAKE_PREFIX_PATH=${prefix}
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

# The installed programs run from the prefix too.
run(${prefix}/bin/dfp-solve --quiet "(x0-1)^2 + 2*(x1+2)^2")
string(FIND "${last_output}" "ended: " found)
if(found EQUAL -1)
  message(FATAL_ERROR "installed dfp-solve printed no summary:\n${last_output}")
endif()
