# Built-Using of the Debian package: the source packages, with their versions, of the static
# libraries linked into the programs, as Debian's policy asks of statically linked code. Always
# the C++ runtime and libgcc (both programs), zlib and libdeflate; the C library and libgcc's
# unwinder where the command is a static PIE. An installed file's package comes from dpkg; one
# unpacked into the arm64 libraries' folder from the list scripts/build-arm64 writes there.
#
#   tp_built_using(out)   sets `out` to "source (= version), ...", each once, sorted

# The source package and version that installed `file`, as "source (= version)", or "".
function(tp_source_of file out)
  set(${out} "" PARENT_SCOPE)
  file(REAL_PATH "${file}" real)
  if(DEFINED TP_ARM64_SYSROOT AND EXISTS "${TP_ARM64_SYSROOT}/sources")
    cmake_path(RELATIVE_PATH real BASE_DIRECTORY "${TP_ARM64_SYSROOT}" OUTPUT_VARIABLE inside)
    file(STRINGS "${TP_ARM64_SYSROOT}/sources" lines)
    foreach(line IN LISTS lines)
      if(line MATCHES "^([^ ]+) (.+)$" AND CMAKE_MATCH_1 STREQUAL "${inside}")
        set(${out} "${CMAKE_MATCH_2}" PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endif()
  execute_process(COMMAND dpkg-query -S "${real}" OUTPUT_VARIABLE owner RESULT_VARIABLE rc
                  ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0 OR NOT owner MATCHES "^([^:,]+(:[a-z0-9]+)?): ")
    message(WARNING "No Debian package owns ${real}: it is missing from Built-Using")
    return()
  endif()
  execute_process(COMMAND dpkg-query -W "-f=\${source:Package} (= \${source:Version})"
                          "${CMAKE_MATCH_1}"
                  OUTPUT_VARIABLE source OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${out} "${source}" PARENT_SCOPE)
endfunction()

function(tp_built_using out)
  set(archives)
  set(runtime)
  if(TP_STATIC_RUNTIME)
    list(APPEND runtime libstdc++.a libgcc.a)
  endif()
  if(TP_LINK_STATIC_PIE)
    list(APPEND runtime libc.a libgcc_eh.a)
  endif()
  foreach(name IN LISTS runtime)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND archives "${path}")
  endforeach()
  foreach(library IN ITEMS ZLIB_LIBRARY_RELEASE ZLIB_LIBRARY TP_LIBDEFLATE_LIBRARY)
    if(${library} MATCHES "\\.a$")
      list(APPEND archives "${${library}}")
    endif()
  endforeach()
  set(sources)
  foreach(archive IN LISTS archives)
    tp_source_of("${archive}" source)
    if(source)
      list(APPEND sources "${source}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES sources)
  list(SORT sources)
  list(JOIN sources ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()
