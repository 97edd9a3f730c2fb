# The command as a static position-independent executable on Linux: no loader, no shared C
# library to map and relocate, so a conversion of a small file starts at the cost of a bare
# process. It stays a PIE (loaded at a random address, relocating itself at start) with the same
# hardening: read-only relocations bound at start, stack protector, checked calls, control-flow
# protection, a non-executable stack.
#
# TP_STATIC_PIE: AUTO (the default) links statically on Linux. Nothing is opened with dlopen,
# which a static program may only do with the very C library it was built with. A sanitizer
# build stays dynamic: the sanitizers' runtime cannot be linked statically. ON insists (and fails where it cannot be), OFF links dynamically.
#
#   tp_static_pie(target)   links `target` statically where TP_LINK_STATIC_PIE is true
include_guard(GLOBAL)

set(TP_STATIC_PIE AUTO CACHE STRING "Link the command as a static PIE on Linux: AUTO, ON or OFF")
set_property(CACHE TP_STATIC_PIE PROPERTY STRINGS AUTO ON OFF)

set(tp_static_pie_blocker "")
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(tp_static_pie_blocker "not a Linux build")
elseif(TP_SANITIZE OR CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  set(tp_static_pie_blocker "a sanitizer build")
elseif(NOT TP_STATIC_RUNTIME)
  set(tp_static_pie_blocker "the libraries are linked shared (TP_STATIC_RUNTIME=OFF)")
endif()

if(TP_STATIC_PIE STREQUAL "OFF")
  set(TP_LINK_STATIC_PIE OFF)
elseif(tp_static_pie_blocker STREQUAL "")
  set(TP_LINK_STATIC_PIE ON)
elseif(TP_STATIC_PIE STREQUAL "ON")
  message(FATAL_ERROR "TP_STATIC_PIE=ON, but the command cannot be static: ${tp_static_pie_blocker}")
else()
  set(TP_LINK_STATIC_PIE OFF)
endif()
if(TP_LINK_STATIC_PIE)
  message(STATUS "The command: a static PIE")
else()
  message(STATUS "The command: dynamically linked")
endif()

function(tp_static_pie target)
  if(NOT TP_LINK_STATIC_PIE)
    return()
  endif()
  # Every object must be position-independent: the libraries' are (-fPIC), the executable's own
  # sources get -fPIE. The property is unset rather than on, since it would add -pie to the link,
  # which undoes -static-pie; -static-pie brings the self-relocating start files (rcrt1.o) and
  # static archives only: the C library, zlib, libdeflate, the C++ runtime and libgcc.
  set_property(TARGET ${target} PROPERTY POSITION_INDEPENDENT_CODE)
  target_compile_options(${target} PRIVATE -fPIE)
  target_link_options(${target} PRIVATE -static-pie)
endfunction()
