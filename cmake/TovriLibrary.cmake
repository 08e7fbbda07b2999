# tovri_library(NAME LIBS ...): a static library from every .cpp below client/NAME,
# except the programs' entry points (main_*.cpp).
function(tovri_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/client/${name}/*.cpp
                                           ${CMAKE_SOURCE_DIR}/client/${name}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/main_[^/]*\\.cpp$")
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  target_precompile_headers(${name} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch.h)
endfunction()

function(tovri_program name main lib)
  add_executable(${name} ${CMAKE_SOURCE_DIR}/${main})
  target_link_libraries(${name} PRIVATE ${lib})
endfunction()
