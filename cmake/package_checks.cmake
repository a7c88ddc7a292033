# Run by cpack before it makes a package (CPACK_PRE_BUILD_SCRIPTS): a .deb is made only where
# dpkg-shlibdeps (dpkg-dev) can name the versions of the shared libraries' packages that the
# tool needs; without it CPack would write a package that depends on no version at all.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(dpkg_shlibdeps dpkg-shlibdeps)
  if(NOT dpkg_shlibdeps)
    message(FATAL_ERROR "dpkg-shlibdeps not found: without it the package's dependencies would have "
                        "no versions (install dpkg-dev; scripts/install-deps.sh does)")
  endif()
endif()
