# tovri_library(NAME LIBS ...): a static library from every .cpp below client/NAME,
# except the programs' entry points (main_*.cpp); an interface library while the
# folder has no other source.
function(tovri_library name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/client/${name}/*.cpp
                                           ${CMAKE_SOURCE_DIR}/client/${name}/*.c)
  list(FILTER srcs EXCLUDE REGEX "/main_[^/]*\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC ${ARG_LIBS})
    target_precompile_headers(${name} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch.h)
  else()
    # A folder without sources yet (only a program's entry point, or nothing):
    # the target still stands for its dependencies.
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_LIBS})
  endif()
endfunction()

function(tovri_program name main lib)
  add_executable(${name} ${CMAKE_SOURCE_DIR}/${main})
  target_link_libraries(${name} PRIVATE ${lib})
endfunction()
