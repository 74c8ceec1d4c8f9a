# The layers, bottom to top. A library may link only libraries of a lower layer; subsystems may
# also link one another. Fakes live in `platform_fakes`, which only tests link.
set(SHUOJIAN_LAYERS foundation logic platform common subsystem app)

# shuojian_library(<name> LAYER <layer> [DEPS <our libraries...>] [LIBS <other libraries...>]
#                  [SOURCES <files...>] [VIEW <folder>])
# One static library made of the current folder's *.cpp and *.h (or SOURCES), Fake* files left to
# `platform_fakes`. DEPS are our libraries it uses (checked against the layers at the end of the
# configure step), LIBS outside ones (Qt, pkg-config targets).
#
# Include view: the library's headers are reachable only as "<folder>/<File>.h" through a view
# folder in the build tree that holds this one folder and nothing else; a user of the library sees
# the views of what it links and no more. So including a header of a library that is not linked
# (a wrong-way include) fails to compile.
function(shuojian_library name)
  cmake_parse_arguments(L "" "LAYER;VIEW" "DEPS;LIBS;SOURCES" ${ARGN})
  if(NOT L_LAYER IN_LIST SHUOJIAN_LAYERS)
    message(FATAL_ERROR "shuojian_library(${name}): LAYER must be one of ${SHUOJIAN_LAYERS}")
  endif()
  if(NOT L_SOURCES)
    file(GLOB L_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    list(FILTER L_SOURCES EXCLUDE REGEX "/(Fake[^/]*|main\\.cpp)$")
  endif()
  set(has_code FALSE)
  foreach(src ${L_SOURCES})
    if(src MATCHES "\\.cpp$")
      set(has_code TRUE)
    endif()
  endforeach()
  # A folder without code yet is an interface library, so its users can already link it.
  if(has_code)
    add_library(${name} STATIC ${L_SOURCES})
    # Above the platform layer a library compiles as a few combined sources (a unity build),
    # which parses the Qt headers once per batch instead of once per file: the libraries build in
    # under half the time. So names in a file's anonymous namespace must not repeat in its library.
    # Platform code mixes Qt with C libraries whose headers clash with Qt's keyword macros and
    # compiles file by file.
    if(NOT L_LAYER STREQUAL "platform")
      set_target_properties(${name} PROPERTIES UNITY_BUILD ON)
    endif()
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE ${L_SOURCES})
    set(scope INTERFACE)
  endif()
  if(NOT L_VIEW)
    file(RELATIVE_PATH L_VIEW ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  shuojian_include_view(${name} ${L_VIEW} view)
  target_include_directories(${name} ${scope} ${view})
  target_link_libraries(${name} ${scope} ${L_DEPS} ${L_LIBS})
  set_property(GLOBAL APPEND PROPERTY SHUOJIAN_LIBRARIES ${name})
  set_property(GLOBAL PROPERTY SHUOJIAN_LAYER_${name} ${L_LAYER})
  set_property(GLOBAL PROPERTY SHUOJIAN_DEPS_${name} ${L_DEPS})
endfunction()

# shuojian_include_view(<name> <folder> <out-var>): makes <build>/include-views/<name>/<folder>, a
# link to <source>/<folder>, and returns the view's root in <out-var>.
function(shuojian_include_view name folder out)
  set(root ${CMAKE_BINARY_DIR}/include-views/${name})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT IS_SYMLINK ${root}/${folder})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# shuojian_platform_capability([PACKAGES <pkg-config modules...>] [LIBS <libraries...>])
# Called by a platform/<capability>/ folder: its interface and Linux implementation join the
# `platform` library, its Fake* files `platform_fakes`, and the libraries it needs are linked.
function(shuojian_platform_capability)
  cmake_parse_arguments(C "" "" "PACKAGES;LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(fakes ${srcs})
  list(FILTER fakes INCLUDE REGEX "/Fake[^/]*$")
  list(FILTER srcs EXCLUDE REGEX "/Fake[^/]*$")
  target_sources(platform PRIVATE ${srcs})
  if(fakes)
    target_sources(platform_fakes PRIVATE ${fakes})
  endif()
  if(C_PACKAGES)
    get_filename_component(cap ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    string(TOUPPER "PKG_${cap}" prefix)
    pkg_check_modules(${prefix} REQUIRED IMPORTED_TARGET GLOBAL ${C_PACKAGES})
    target_link_libraries(platform PUBLIC PkgConfig::${prefix})
  endif()
  if(C_LIBS)
    target_link_libraries(platform PUBLIC ${C_LIBS})
  endif()
endfunction()

# Fails the configure step when a library links one of ours that is not below it (or is unknown,
# such as platform_fakes).
function(shuojian_check_layers)
  get_property(libs GLOBAL PROPERTY SHUOJIAN_LIBRARIES)
  foreach(lib ${libs})
    get_property(layer GLOBAL PROPERTY SHUOJIAN_LAYER_${lib})
    get_property(deps GLOBAL PROPERTY SHUOJIAN_DEPS_${lib})
    list(FIND SHUOJIAN_LAYERS ${layer} rank)
    foreach(dep ${deps})
      get_property(dep_layer GLOBAL PROPERTY SHUOJIAN_LAYER_${dep})
      if(NOT dep_layer)
        message(FATAL_ERROR "${lib} links ${dep}, which is not a library of a layer (test-only libraries are linked by tests alone)")
      endif()
      list(FIND SHUOJIAN_LAYERS ${dep_layer} dep_rank)
      if(NOT dep_rank LESS rank AND NOT (layer STREQUAL "subsystem" AND dep_layer STREQUAL "subsystem"))
        message(FATAL_ERROR "${lib} (${layer}) may not link ${dep} (${dep_layer}): layers point down only")
      endif()
    endforeach()
  endforeach()
endfunction()
