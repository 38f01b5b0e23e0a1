# Which target may link which: the layering of the system, checked by the test
# `dependency_rules` (cmake/check_dependencies.cmake), which configures the tree
# afresh with --graphviz and checks every link and every #include against the
# lines below.
#
# HOW TO REGISTER A TARGET: add its name to its group's `lathe_group` line, e.g.
#     lathe_group(vst3 lathe_vst3)
# Every library target of the project must be in a group (the test names the
# ones that are not); executables are checked only when they are in a group
# (tests, benchmarks and tools are free). A new group also needs its
# `lathe_may_use` line and, if it has a source folder, a `lathe_group_sources`
# line; `lathe_forbid` names the outside libraries and headers it must not use.
#
# The layering: core <- processor <- {clap, vst3, app}; editor (the faceplate)
# <- {x11, app}; x11 <- {clap, vst3}; info (the information document) <- editor.
# The plug-in library links the format entries. A group may always link its
# own targets and the build group.

# lathe_group(<group> <target>...)
lathe_group(build     lathe_flags lathe_identity lathe_embed_tool)
lathe_group(core      lathe_core lathe_base lathe_rate lathe_text lathe_model lathe_model_data lathe_features lathe_net lathe_lsar
                      lathe_post lathe_protect lathe_engine)
lathe_group(processor lathe_plugin_core)
lathe_group(clap      lathe_clap lathe_clap_abi)
lathe_group(vst3      lathe_vst3 lathe_vst3_abi)
lathe_group(x11       lathe_x11 lathe_x11_error_trap)
lathe_group(editor    lathe_editor lathe_editor_resources lathe_imgui)
lathe_group(info      lathe_info lathe_info_document)
lathe_group(app       lathe_app lathe_app_settings lathe_app_window lathe_app_resources lathewell)
lathe_group(plugin    lathe_plugin)
lathe_group(tools     lathe_test_support lathe_test_audio lathe_clap_test_host lathe_bench_support
                      lathe_faceplate_harness lathe_fuzz_support dynamic_tls_module lathe_app_test_support
                      lathe_app_clock_sim)

# lathe_may_use(<group> <groups it may link>...); `*` for any group.
lathe_may_use(core)
lathe_may_use(processor core)
lathe_may_use(info      core)
lathe_may_use(editor    info processor core)
lathe_may_use(x11       editor info processor core)
lathe_may_use(clap      x11 processor core)
lathe_may_use(vst3      x11 processor core)
lathe_may_use(app       editor info processor core)
lathe_may_use(plugin    clap vst3)
lathe_may_use(tools     *)

# lathe_group_sources(<group> <folders, relative to the source tree>...):
# where the #include check looks (tests excluded).
lathe_group_sources(core      lathe-core/include lathe-core/src)
lathe_group_sources(processor lathe-plugin/include lathe-plugin/src)
lathe_group_sources(editor    lathe-plugin/editor)
lathe_group_sources(info      lathe-plugin/info)
lathe_group_sources(app       lathe-app/include lathe-app/src)

# Kinds of outside code, as regular expressions over a library's name (as
# CMake shows it: a target name, a bare name or a path) and over the text of
# an #include line.
set(lathe_kind_windowing_libs  "(^|/|::|lib)(X11|Xext|Xrandr|Xi|Xcursor|Xinerama|xcb|GLX|EGL|glfw|glfw3)([.:]|$)")
set(lathe_kind_windowing_headers "[<\"](X11/|GL/glx|GLFW/|xcb/|EGL/)")
set(lathe_kind_gui_libs        "(^|/|::|lib)(imgui|freetype|stb|GL|OpenGL|OpenGL::GL)([.:]|$)")
set(lathe_kind_gui_headers     "[<\"](imgui|GL/|ft2build|freetype/|stb_)")
set(lathe_kind_audio_libs      "(^|/|::|lib)(rtaudio|jack|asound|pulse|pulse-simple)([.:]|$)")
set(lathe_kind_audio_headers   "[<\"](rtaudio/|RtAudio|jack/|alsa/|pulse/)")
set(lathe_kind_format_libs     "^$")
set(lathe_kind_format_headers  "[<\"]lathe/(clap|vst3|x11)/")

# lathe_forbid(<group> <kinds>...)
lathe_forbid(core      windowing gui audio format)
lathe_forbid(processor windowing gui audio format)
lathe_forbid(info      windowing gui audio format)
lathe_forbid(editor    windowing audio format)
