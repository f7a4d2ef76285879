# Shared compile settings and the one-library-per-folder helper.

add_library(tessavo_options INTERFACE)
target_compile_options(tessavo_options INTERFACE -Wall -Wextra)
target_include_directories(tessavo_options INTERFACE ${PROJECT_SOURCE_DIR})
if(TESSAVO_SANITIZE)
  target_compile_options(tessavo_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  target_link_options(tessavo_options INTERFACE -fsanitize=address,undefined)
endif()
if(TESSAVO_TSAN)
  if(TESSAVO_SANITIZE OR TESSAVO_FUZZ)
    message(FATAL_ERROR "TESSAVO_TSAN cannot be combined with the address sanitizer builds")
  endif()
  target_compile_options(tessavo_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(tessavo_options INTERFACE -fsanitize=thread)
  # Every program of this build runs TBB's work on the calling thread (the file says why), but
  # those with the property TESSAVO_TBB_WORKERS, which run on the instrumented TBB's threads.
  find_package(TBB REQUIRED)
  target_sources(tessavo_options INTERFACE
    $<$<AND:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>,$<NOT:$<BOOL:$<TARGET_PROPERTY:TESSAVO_TBB_WORKERS>>>>:${PROJECT_SOURCE_DIR}/tests/TsanScheduler.cpp>)
  target_link_libraries(tessavo_options INTERFACE $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:TBB::tbb>)
endif()
if(TESSAVO_FUZZ)
  target_compile_options(tessavo_options INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(tessavo_options INTERFACE -fsanitize=address,undefined)
endif()

# tessavo_folder_library(<name> [LINKS <targets...>])
# Every .cpp file of the calling folder (not its subfolders) goes into one static library.
function(tessavo_folder_library name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC tessavo_options ${ARG_LINKS})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE tessavo_options ${ARG_LINKS})
  endif()
endfunction()
