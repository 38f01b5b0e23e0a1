# lathe_embed(<target> NAMESPACE <ns> FILES <symbol>=<path> ...)
# Builds a static library <target> whose header <target>.h declares, for each
# file, `std::span<const unsigned char> <ns>::<symbol>()` over the file's bytes.
# Nothing is read from disk at run time.
add_executable(lathe_embed_tool ${CMAKE_CURRENT_LIST_DIR}/../tools/embed/embed.cpp)

function(lathe_embed target)
  cmake_parse_arguments(E "" "NAMESPACE" "FILES" ${ARGN})
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${target})
  set(header ${out_dir}/${target}.h)
  set(source ${out_dir}/${target}.cpp)
  set(args)
  set(deps)
  foreach(entry IN LISTS E_FILES)
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 symbol)
    list(GET pair 1 path)
    get_filename_component(path ${path} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND args ${symbol} ${path})
    list(APPEND deps ${path})
  endforeach()
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND lathe_embed_tool ${header} ${source} ${E_NAMESPACE} ${args}
    DEPENDS lathe_embed_tool ${deps}
    COMMENT "Embedding resources into ${target}")
  add_library(${target} STATIC ${source} ${header})
  target_include_directories(${target} PUBLIC ${out_dir})
endfunction()
