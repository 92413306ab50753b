# Fails when a test names a host the resolver must look up: the suite runs where no
# hosts file exists, so tests use numeric loopback addresses only.
#   cmake -DREPO=<repo> -P numeric_loopback.cmake
file(GLOB_RECURSE sources ${REPO}/tests/*.cpp ${REPO}/tests/*.h ${REPO}/tests/*.sh ${REPO}/scripts/*.sh)
set(found)
foreach(source IN LISTS sources)
  file(STRINGS ${source} lines REGEX "[Ll][Oo][Cc][Aa][Ll][Hh][Oo][Ss][Tt]")
  if(lines)
    list(APPEND found "${source}: ${lines}")
  endif()
endforeach()
if(found)
  string(REPLACE ";" "\n  " text "${found}")
  message(FATAL_ERROR "host names in the tests:\n  ${text}")
endif()
