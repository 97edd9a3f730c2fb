# Adds a kernel family's sources to a target: the scalar forms always, the x86-64 forms when the
# target processor is x86-64 (SSE2, and AVX2 compiled with -mavx2), the NEON forms on 64-bit ARM.
# TP_KERNELS_X86 or TP_KERNELS_NEON tells the family's choose function which forms it may name.
#
#   tp_kernel_sources(target SCALAR a_scalar.cc SSE2 a_sse2.cc AVX2 a_avx2.cc NEON a_neon.cc)
include_guard(GLOBAL)

function(tp_kernel_sources target)
  cmake_parse_arguments(PARSE_ARGV 1 K "" "" "SCALAR;SSE2;AVX2;NEON")
  target_sources(${target} PRIVATE ${K_SCALAR})
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|x64)$")
    target_sources(${target} PRIVATE ${K_SSE2} ${K_AVX2})
    # The whole file, not single functions, is built for AVX2; nothing else calls into it
    # except through the choose function, which checks the processor first.
    set_source_files_properties(${K_AVX2} PROPERTIES COMPILE_OPTIONS -mavx2)
    target_compile_definitions(${target} PRIVATE TP_KERNELS_X86)
  elseif(K_NEON AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    target_sources(${target} PRIVATE ${K_NEON})
    target_compile_definitions(${target} PRIVATE TP_KERNELS_NEON)
  endif()
endfunction()
