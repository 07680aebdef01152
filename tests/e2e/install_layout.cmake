# Installs the build tree into a fresh prefix and checks that both commands land in one bin/ and
# that the installed corvane finds the installed hook beside itself.
#   cmake -DBUILD_DIR=... -DPREFIX=... -P install_layout.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(program corvane corvane-hook)
  if(NOT EXISTS "${PREFIX}/bin/${program}")
    message(FATAL_ERROR "${PREFIX}/bin/${program} was not installed")
  endif()
endforeach()
execute_process(COMMAND "${PREFIX}/bin/corvane" --version OUTPUT_VARIABLE version RESULT_VARIABLE result)
string(FIND "${version}" "(${PREFIX}/bin/corvane-hook)" found)
if(NOT result EQUAL 0 OR found EQUAL -1)
  message(FATAL_ERROR "the installed corvane does not report the hook beside it:\n${version}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
