# The hardening that Debian's dpkg-buildflags gives with hardening=+all:
# fortified libc calls, a strong stack protector, stack-clash and
# control-flow protection (where the target has them: x86's CET, arm64's
# branch protection), PIE, and a read-only GOT that is filled at start
# (relro, bind-now).
# Measured on the tool, bind-now and PIE cost about 1 % of a run
# (bench/run.sh); SYSQUERY_HARDENING=OFF builds without them, for that
# comparison.

include(CheckCXXCompilerFlag)
include(CheckPIESupported)

if(SYSQUERY_HARDENING)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  # Not every target has them: -fcf-protection is x86's,
  # -mbranch-protection (pointer authentication, BTI) arm64's. Probed with
  # -Werror, as clang on x86 takes the arm64 flag with only a warning
  # that it is unused.
  set(CMAKE_REQUIRED_FLAGS -Werror)
  foreach(flag -fcf-protection -mbranch-protection=standard -fstack-clash-protection)
    string(MAKE_C_IDENTIFIER "SYSQUERY_HAS${flag}" has_flag)
    check_cxx_compiler_flag(${flag} ${has_flag})
    if(${has_flag})
      add_compile_options(${flag})
    endif()
  endforeach()
  unset(CMAKE_REQUIRED_FLAGS)
  # Fortification needs the optimiser; -U first, as the compiler or the
  # caller's flags may already pick another level.
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                      $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()

# PIE where hardened, and explicitly no PIE otherwise, whatever the
# compiler's default. A static executable is no PIE either (that would be
# static-pie): sysquery_link_static takes only its own target out.
if(SYSQUERY_HARDENING)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
else()
  set(CMAKE_POSITION_INDEPENDENT_CODE OFF)
endif()
check_pie_supported(LANGUAGES CXX)

# sysquery_link_static(TARGET): links the executable TARGET with -static,
# and not as a PIE, whatever the rest of the build is.
function(sysquery_link_static target)
  target_link_options(${target} PRIVATE -static)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
endfunction()
