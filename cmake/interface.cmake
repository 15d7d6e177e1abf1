# The web interface the program embeds: frontend/dist, built as a step of every build by
# tools/build-interface.py (npm ci when the locked packages changed, npm run build when anything
# the interface is built from changed; run.sh and test.sh run the same step first, so the build
# then finds it done). With GRIDLUNE_INTERFACE=OFF, src/app's stand-in page instead.
#
# Sets GRIDLUNE_INTERFACE_DIR (the folder to embed), GRIDLUNE_INTERFACE_DEPENDS (what the
# embedding reruns on) and GRIDLUNE_INTERFACE_BUILT (TRUE for the real interface); with the
# interface, the target gridlune_interface builds it, to be added as a dependency of the
# embedding's target.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(_gl_build_interface ${CMAKE_CURRENT_LIST_DIR}/../tools/build-interface.py)
if(GRIDLUNE_INTERFACE)
  # The first on PATH, as for npm's own scripts. The programs found are kept (the build runs
  # them by these paths); ones that will not do are looked for again at the next configure.
  find_program(GRIDLUNE_NODE node NO_CMAKE_SYSTEM_PATH DOC "Node.js for the interface's build")
  find_program(GRIDLUNE_NPM npm NO_CMAKE_SYSTEM_PATH DOC "npm for the interface's build")
  set(_gl_tools --frontend ${CMAKE_SOURCE_DIR}/frontend)
  if(GRIDLUNE_NODE)
    list(APPEND _gl_tools --node ${GRIDLUNE_NODE})
  endif()
  if(GRIDLUNE_NPM)
    list(APPEND _gl_tools --npm ${GRIDLUNE_NPM})
  endif()
  execute_process(COMMAND ${Python3_EXECUTABLE} ${_gl_build_interface} check ${_gl_tools}
    RESULT_VARIABLE _gl_usable OUTPUT_VARIABLE _gl_found ERROR_VARIABLE _gl_found
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
  if(NOT _gl_usable EQUAL 0)
    unset(GRIDLUNE_NODE CACHE)
    unset(GRIDLUNE_NPM CACHE)
    message(FATAL_ERROR "${_gl_found}.\n"
      "Put a suitable Node.js with npm first on PATH (./run.sh and ./test.sh install one into "
      "build/node/node_modules/.bin when the machine has none), or configure with "
      "-DGRIDLUNE_INTERFACE=OFF for a program that shows a stand-in page instead of its "
      "interface.")
  endif()
  message(STATUS "The interface's build: ${_gl_found}")
  set(_gl_stamp ${CMAKE_BINARY_DIR}/interface.stamp)
  # Runs at every build; the script decides whether there is anything to do, and rewrites the
  # stamp only when frontend/dist changed, so the embedding reruns only then.
  add_custom_target(gridlune_interface
    COMMAND ${Python3_EXECUTABLE} ${_gl_build_interface} build ${_gl_tools} --stamp ${_gl_stamp}
    BYPRODUCTS ${_gl_stamp}
    COMMENT "The interface (frontend/: npm ci, npm run build, when it changed)"
    USES_TERMINAL
    VERBATIM)
  set(GRIDLUNE_INTERFACE_DIR ${CMAKE_SOURCE_DIR}/frontend/dist)
  set(GRIDLUNE_INTERFACE_DEPENDS ${_gl_stamp})
  set(GRIDLUNE_INTERFACE_BUILT TRUE)
else()
  message(STATUS "GRIDLUNE_INTERFACE=OFF: gridlune-pc embeds a stand-in page")
  set(GRIDLUNE_INTERFACE_DIR ${CMAKE_SOURCE_DIR}/src/app/placeholder)
  file(GLOB_RECURSE GRIDLUNE_INTERFACE_DEPENDS ${GRIDLUNE_INTERFACE_DIR}/*)
  set(GRIDLUNE_INTERFACE_BUILT FALSE)
endif()
