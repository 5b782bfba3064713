# Under emcmake, find_package searches the emscripten sysroot only. The two
# header-only libraries dfp-solve needs (CLI11, nlohmann-json) are taken from
# the host through a folder that links to them alone, so no other host header
# (the host's libc above all) reaches the compiler.
set(DFP_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${DFP_HOST_HEADERS}/include ${DFP_HOST_HEADERS}/cmake)
foreach(dep IN ITEMS "CLI11;CLI;CLI/CLI.hpp" "nlohmann_json;nlohmann;nlohmann/json.hpp")
  list(GET dep 0 package)
  list(GET dep 1 folder)
  list(GET dep 2 header)
  find_path(DFP_HOST_${package} ${header} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT DFP_HOST_${package})
    message(FATAL_ERROR "the page needs the host's ${header} (sh scripts/setup.sh installs it)")
  endif()
  file(CREATE_LINK ${DFP_HOST_${package}}/${folder} ${DFP_HOST_HEADERS}/include/${folder} SYMBOLIC)
  file(WRITE ${DFP_HOST_HEADERS}/cmake/${package}Config.cmake
       "if(NOT TARGET ${package}::${package})\n"
       "  add_library(${package}::${package} INTERFACE IMPORTED)\n"
       "  set_target_properties(${package}::${package} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${DFP_HOST_HEADERS}/include)\n"
       "endif()\n")
  file(WRITE ${DFP_HOST_HEADERS}/cmake/${package}ConfigVersion.cmake
         "set(PACKAGE_VERSION 3.11)\nset(PACKAGE_VERSION_COMPATIBLE TRUE)\n")
  set(${package}_DIR ${DFP_HOST_HEADERS}/cmake CACHE PATH "" FORCE)
endforeach()

# CLI11 reports bad options by exceptions: WebAssembly's own, which cost
# nothing until thrown (every browser the page targets has them).
add_compile_options(-fwasm-exceptions)
add_link_options(-fwasm-exceptions)

# A standard library without the floating-point to_chars and from_chars gets
# them, and bit_cast, from web/libcxx_compat.h, forced into every source.
include(CheckCXXSourceCompiles)
set(CMAKE_REQUIRED_FLAGS -std=c++20)
check_cxx_source_compiles("#include <charconv>
int main() { char b[32]; double v = 0; std::from_chars(b, b + 1, v); return std::to_chars(b, b + 32, 0.5).ptr == b; }"
  DFP_HAVE_FLOAT_CHARCONV)
unset(CMAKE_REQUIRED_FLAGS)
if(NOT DFP_HAVE_FLOAT_CHARCONV)
  add_compile_options(-include ${CMAKE_CURRENT_LIST_DIR}/libcxx_compat.h)
endif()

# WebAssembly's 128-bit SIMD, as the host build has SSE2: the same IEEE
# arithmetic lane by lane (no contraction, no fast-math), in every browser the
# page targets.
add_compile_options(-msimd128)
add_link_options(-msimd128)
