# Sanitised builds. LATHE_SANITIZE_ADDRESS builds every target of ours with
# AddressSanitizer and UndefinedBehaviorSanitizer, stopping at the first report
# (scripts/test-asan runs the whole suite so); LATHE_SANITIZE_THREAD builds with
# ThreadSanitizer (scripts/test-tsan); LATHE_FUZZ builds with clang for
# libFuzzer, adding its coverage to AddressSanitizer and UBSan, and adds the
# fuzz targets of tools/fuzz (scripts/fuzz). Third-party libraries stay
# uninstrumented; what they report is silenced in scripts/sanitizers/, never
# what our own code does (its README says how to add a suppression).
option(LATHE_SANITIZE_ADDRESS "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(LATHE_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
option(LATHE_FUZZ "Build the fuzz targets with libFuzzer, AddressSanitizer and UBSan (clang)" OFF)

set(lathe_sanitizer_modes)
foreach(mode LATHE_SANITIZE_ADDRESS LATHE_SANITIZE_THREAD LATHE_FUZZ)
  if(${mode})
    list(APPEND lathe_sanitizer_modes ${mode})
  endif()
endforeach()
list(LENGTH lathe_sanitizer_modes lathe_sanitizer_mode_count)
if(lathe_sanitizer_mode_count GREATER 1)
  message(FATAL_ERROR "choose one of ${lathe_sanitizer_modes}")
endif()
if(LATHE_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "LATHE_FUZZ needs clang (scripts/fuzz configures clang-16)")
endif()

# Sets the flags, the runtime options and LATHE_HOST_LAUNCHER for the chosen sanitizer.
function(lathe_sanitize)
  set(supp ${PROJECT_SOURCE_DIR}/scripts/sanitizers)
  # intercept_tls_get_addr=0: the runtimes we build with (GCC 12's, clang 16's)
  # guess the bounds of a dynamic TLS block from the header glibc put in front
  # of it before 2.25. Today the block is a plain malloc chunk; when it starts
  # 16 bytes into a page (our plug-in's 16 bytes of thread_locals land there in
  # some host sooner or later), its bounds are read from the allocator's chunk
  # header, and the leak check at exit scans that range and dies ("Tracer
  # caught signal 11"; tools/sanitizers shows it). Not intercepting only drops
  # those blocks from the leak check's roots: it can add reports, never hide one.
  set(asan_options "check_initialization_order=1:strict_init_order=1:intercept_tls_get_addr=0")
  string(APPEND asan_options ":suppressions=${supp}/asan.supp")
  if(LATHE_SANITIZE_THREAD)
    set(sanitizers thread)
    set(runtime libtsan.so)
    set(options_variable TSAN_OPTIONS)
    set(options "halt_on_error=1:second_deadlock_stack=1:suppressions=${supp}/tsan.supp")
    set(host_options "${options}")
  else()
    set(sanitizers address,undefined)
    if(LATHE_FUZZ)
      set(sanitizers fuzzer-no-link,${sanitizers})
    endif()
    set(runtime libasan.so)
    set(options_variable ASAN_OPTIONS)
    set(options "${asan_options}")
    set(host_options "${options}:detect_leaks=0")
  endif()
  target_compile_options(lathe_flags INTERFACE
    -fsanitize=${sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  target_link_options(lathe_flags INTERFACE -fsanitize=${sanitizers})

  # Clang links its runtime into executables only; no foreign host is run there.
  if(NOT LATHE_FUZZ)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
      OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    file(REAL_PATH "${runtime_path}" runtime_path)
    set(launcher env LD_PRELOAD=${runtime_path} ${options_variable}=${host_options})
    set(LATHE_HOST_LAUNCHER ${launcher} PARENT_SCOPE)
  endif()
  if(LATHE_SANITIZE_ADDRESS)
    find_file(mesa_dri_driver swrast_dri.so PATHS /usr/lib/x86_64-linux-gnu/dri NO_DEFAULT_PATH REQUIRED)
    set(LATHE_RESIDENT_GL_LAUNCHER env LD_PRELOAD=${runtime_path}:${mesa_dri_driver} PARENT_SCOPE)
  endif()

  # Every test that CTest runs in this build reads the options and our
  # suppression files, also when CTest is called without the scripts.
  set(env_file ${CMAKE_BINARY_DIR}/sanitizer_environment.cmake)
  string(JOIN " " launcher_line ${launcher})
  file(WRITE ${env_file}
    "set(ENV{${options_variable}} \"${options}\")\n"
    "set(ENV{LSAN_OPTIONS} \"suppressions=${supp}/lsan.supp:print_suppressions=0\")\n"
    "set(ENV{UBSAN_OPTIONS} \"print_stacktrace=1:halt_on_error=1:suppressions=${supp}/ubsan.supp\")\n"
    "set(ENV{LATHE_HOST_LAUNCHER} \"${launcher_line}\")\n")
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
endfunction()

# LATHE_HOST_LAUNCHER goes in front of the command line of a program that is
# not ours (Qtractor, Ardour) but loads our library: in a sanitised build it
# loads the sanitizer runtime first, which an instrumented library needs, and
# leaves leak checking to our own hosts (the foreign program's own leaks are
# not ours to judge). Put it on that one command only, never on a whole test:
# the shells and CMake scripts around it are not ours either. Scripts get it
# as the environment variable of the same name, as one line to split on blanks.
# Empty in a plain build.
#
# LATHE_RESIDENT_GL_LAUNCHER goes in front of our own test program that loads
# and unloads a plug-in that draws with Mesa (editor_windows). Unloading
# the plug-in unloads Mesa's driver, and what the driver's globals still held
# (its configuration strings) would be reported as leaks from an unknown
# module, which no suppression can name; preloading the driver keeps it
# resident. Empty outside an AddressSanitizer build.
set(LATHE_HOST_LAUNCHER "")
set(LATHE_RESIDENT_GL_LAUNCHER "")
if(lathe_sanitizer_modes)
  lathe_sanitize()
endif()
