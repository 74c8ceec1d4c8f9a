# shuojian_add_test(NAME <name> LABELS <labels...> SOURCES <files...> [LIBS <libs...>] [SESSION | WAYLAND]
#                   [NO_PCH])
# Builds one QtTest executable and registers it with CTest. LIBS are the libraries under test (their
# headers come with them); every test also links testsupport and the platform fakes. Every test runs with a sandboxed HOME
# and XDG folders (made by the test itself through TestSandbox) and the offscreen platform unless
# it is a SESSION test, which runs inside the test session (Xvfb, D-Bus, AT-SPI, keyring, PulseAudio),
# or a WAYLAND test, which runs inside the Wayland kind of it (labels session and wayland; the X11
# session's run leaves them out: scripts/test.sh). Every test starts from the Qt headers that
# testsupport precompiled, unless NO_PCH: a test that includes C headers which must come before Qt's
# (GLib's use "signals" as a name).
# A test's own code is compiled without optimisation: it runs once and briefly, while the code it
# tests comes optimised from the libraries. A test then compiles in about three quarters of the
# time. testsupport, whose precompiled headers every test reuses, compiles with the same options.
set(SHUOJIAN_TEST_COMPILE_OPTIONS -O0)

function(shuojian_add_test)
  cmake_parse_arguments(T "SESSION;WAYLAND;NO_PCH" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE testsupport platform_fakes Qt6::Test ${T_LIBS})
  target_compile_options(${T_NAME} PRIVATE ${SHUOJIAN_TEST_COMPILE_OPTIONS})
  if(NOT T_NO_PCH)
    target_precompile_headers(${T_NAME} REUSE_FROM testsupport)
    # The file that gathers the moc output not included by the sources themselves: for most tests
    # it is empty, and loading the precompiled headers would be all of its cost.
    set_source_files_properties("${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_autogen/mocs_compilation.cpp"
                                PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  set(labels ${T_LABELS})
  if(T_WAYLAND)
    set(T_SESSION TRUE)
    list(APPEND labels wayland)
  endif()
  if(T_SESSION)
    list(APPEND labels session)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # LANGUAGE pins the interface language to the source texts (Traditional Chinese), which the
  # tests compare against; a test of another language sets its own.
  set(env "SHUOJIAN_SOURCE_DIR=${CMAKE_SOURCE_DIR}" "SHUOJIAN_BUILD_DIR=${CMAKE_BINARY_DIR}" "LANGUAGE=zh_TW")
  if(NOT T_SESSION)
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
endfunction()
