# Hardening of every program that the build makes, as Debian builds its packages: a position
# independent executable, the stack protector, stack clash protection and the protection of
# indirect branches where the compiler has them (x86's control-flow protection, AArch64's
# branch protection: BTI and pointer authentication), checked versions of the C library's
# string and stdio functions (_FORTIFY_SOURCE, which needs optimisation), and full RELRO with
# immediate binding.
# None of these changes a computed sample: the floating-point options stay as they are.
#
# A sanitizer build keeps all of it but _FORTIFY_SOURCE, whose checked functions hide
# accesses from AddressSanitizer's own checks; the fuzz targets drop it the same way.
option(TWEEQ_HARDENING "Build hardened programs (PIE, stack protector, _FORTIFY_SOURCE, RELRO)" ON)
if(NOT TWEEQ_HARDENING)
  return()
endif()

include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

check_pie_supported(LANGUAGES CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

add_compile_options(-fstack-protector-strong)
set(tweeq_hardening_flags -fstack-clash-protection -fcf-protection)
# Only there: clang takes the option for other targets too, with a warning that it is unused.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  list(APPEND tweeq_hardening_flags -mbranch-protection=standard)
endif()
foreach(flag IN LISTS tweeq_hardening_flags)
  string(MAKE_C_IDENTIFIER "TWEEQ_HAS${flag}" result)
  check_cxx_compiler_flag(${flag} ${result})
  if(${result})
    add_compile_options(${flag})
  endif()
endforeach()

check_linker_flag(CXX "LINKER:-z,relro,-z,now" TWEEQ_HAS_RELRO_NOW)
if(TWEEQ_HAS_RELRO_NOW)
  add_link_options("LINKER:-z,relro,-z,now")
endif()

# The compiler may define _FORTIFY_SOURCE itself (Ubuntu's does, at level 3): undefine it
# first so that the level is the one given here and no redefinition is warned about.
if(NOT TWEEQ_SANITIZE)
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>"
                      "$<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>")
endif()
