# The CLAP plug-in: the shared library liblathe_plugin.so, which exports only
# `clap_entry`, and its copy "Lathewell Declicker.clap" in the build tree that
# hosts load. `cmake --install <build> --component clap` (or the target
# install_clap) puts that copy into ~/.clap.
set(lathe_clap_dir ${CMAKE_CURRENT_LIST_DIR})
set(lathe_clap_bundle "${CMAKE_BINARY_DIR}/Lathewell Declicker.clap")
set(lathe_clap_bundle "${lathe_clap_bundle}" PARENT_SCOPE)

# Our declarations of the CLAP C ABI, shared with the test host.
add_library(lathe_clap_abi INTERFACE)
target_include_directories(lathe_clap_abi INTERFACE ${lathe_clap_dir}/include)

add_library(lathe_plugin SHARED
  ${lathe_clap_dir}/src/entry.cpp
  ${lathe_clap_dir}/src/plugin.cpp
  ${lathe_clap_dir}/src/host_bridge.cpp
  ${lathe_clap_dir}/src/stream_io.cpp)
target_link_libraries(lathe_plugin PRIVATE lathe_clap_abi lathe_plugin_core lathe_flags)
set_target_properties(lathe_plugin PROPERTIES
  OUTPUT_NAME lathe_plugin
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  LINK_DEPENDS ${lathe_clap_dir}/exports.map)
target_link_options(lathe_plugin PRIVATE
  -Wl,--exclude-libs,ALL
  -Wl,--version-script=${lathe_clap_dir}/exports.map
  -Wl,--no-undefined)
add_custom_command(TARGET lathe_plugin POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:lathe_plugin> "${lathe_clap_bundle}"
  COMMENT "Copying the plug-in to Lathewell Declicker.clap")

install(CODE "file(INSTALL DESTINATION \"\$ENV{HOME}/.clap\" TYPE FILE FILES \"${lathe_clap_bundle}\")"
  COMPONENT clap)
add_custom_target(install_clap
  COMMAND ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --component clap
  DEPENDS lathe_plugin)
