# Sanitised builds. LATHE_SANITIZE_ADDRESS builds every target of ours with
# AddressSanitizer and UndefinedBehaviorSanitizer, stopping at the first report
# (scripts/test-asan runs the whole suite so); LATHE_SANITIZE_THREAD builds with
# ThreadSanitizer. Third-party libraries stay uninstrumented; what they report
# is silenced in scripts/sanitizers/, never what our own code does (its
# README says how to add a suppression).
option(LATHE_SANITIZE_ADDRESS "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(LATHE_SANITIZE_THREAD "Build with ThreadSanitizer" OFF)
if(LATHE_SANITIZE_ADDRESS AND LATHE_SANITIZE_THREAD)
  message(FATAL_ERROR "LATHE_SANITIZE_ADDRESS and LATHE_SANITIZE_THREAD exclude each other")
endif()

# Sets the flags, the runtime options and LATHE_HOST_LAUNCHER for the chosen sanitizer.
function(lathe_sanitize)
  set(supp ${PROJECT_SOURCE_DIR}/scripts/sanitizers)
  if(LATHE_SANITIZE_ADDRESS)
    set(sanitizers address,undefined)
    set(runtime libasan.so)
    set(options_variable ASAN_OPTIONS)
    set(options "check_initialization_order=1:strict_init_order=1:suppressions=${supp}/asan.supp")
    set(host_options "${options}:detect_leaks=0")
  else()
    set(sanitizers thread)
    set(runtime libtsan.so)
    set(options_variable TSAN_OPTIONS)
    set(options "halt_on_error=1:second_deadlock_stack=1:suppressions=${supp}/tsan.supp")
    set(host_options "${options}")
  endif()
  target_compile_options(lathe_flags INTERFACE
    -fsanitize=${sanitizers} -fno-sanitize-recover=all -fno-omit-frame-pointer -g)
  target_link_options(lathe_flags INTERFACE -fsanitize=${sanitizers})

  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${runtime}
    OUTPUT_VARIABLE runtime_path OUTPUT_STRIP_TRAILING_WHITESPACE)
  file(REAL_PATH "${runtime_path}" runtime_path)
  set(launcher env LD_PRELOAD=${runtime_path} ${options_variable}=${host_options})
  set(LATHE_HOST_LAUNCHER ${launcher} PARENT_SCOPE)

  # Every test that CTest runs in this build reads the options and our
  # suppression files, also when CTest is called without scripts/test-asan.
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
set(LATHE_HOST_LAUNCHER "")
if(LATHE_SANITIZE_ADDRESS OR LATHE_SANITIZE_THREAD)
  lathe_sanitize()
endif()
