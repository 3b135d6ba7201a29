# CPack: one build gives two packages, in each format that this machine
# can build (`cmake --build <build dir> --target package`, or
# `cpack -G DEB` / `cpack -G RPM` in a build directory that is up to date):
#   sysquery           the tool, its page, the completion, the docs;
#                      it needs nothing but the C library
#   sysquery-emulator  the emulator and its page, with its own C++ runtime
# Two package builds of one commit give the same bytes: cpack runs with
# SOURCE_DATE_EPOCH (cpack_project.cmake.in), and every staged file gets
# that time (normalise_stage.cmake).

find_program(RPMBUILD_EXECUTABLE rpmbuild)
set(CPACK_GENERATOR DEB)
if(RPMBUILD_EXECUTABLE)
  list(APPEND CPACK_GENERATOR RPM)
else()
  message(STATUS "rpmbuild not found: `package` builds the .deb packages only")
endif()

# The target's architecture as each format names it, so that a cross
# build's packages say what their executables run on.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(SYSQUERY_DEBIAN_ARCH amd64)
  set(SYSQUERY_RPM_ARCH x86_64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(SYSQUERY_DEBIAN_ARCH arm64)
  set(SYSQUERY_RPM_ARCH aarch64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(SYSQUERY_DEBIAN_ARCH armhf)
  set(SYSQUERY_RPM_ARCH armv7hl)
else()
  message(FATAL_ERROR "no package architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
endif()
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${SYSQUERY_DEBIAN_ARCH})
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${SYSQUERY_RPM_ARCH})

set(CPACK_PACKAGE_NAME sysquery)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the sysquery developers")
set(CPACK_PACKAGE_CONTACT ${SYSQUERY_MAINTAINER})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# Directories in the packages are 0755 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE
    GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_COMPONENTS_ALL tool emulator)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_RPM_COMPONENT_INSTALL ON)

set(tool_summary "query a serial device for its system software's version and hash")
set(tool_description
"sysquery opens a tty, sends two JSON request lines, one for the version
and one for the hash of the attached device's system software, and prints
the device's replies on standard output exactly as they arrived.")
set(emulator_summary "emulated serial device for trying sysquery without hardware")
set(emulator_description
"sysquery-emulator plays, on a pseudo-terminal, a device that answers
sysquery's version and hash requests, and logs every line it received and
every byte it sent. Options make it misbehave the way real devices do:
delays, replies in pieces, silence, echo, floods and hang-ups.")

# Debian: the first line of the description is its synopsis.
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME sysquery)
set(CPACK_DEBIAN_EMULATOR_PACKAGE_NAME sysquery-emulator)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "${tool_summary}\n${tool_description}")
set(CPACK_DEBIAN_EMULATOR_DESCRIPTION "${emulator_summary}\n${emulator_description}")
set(CPACK_DEBIAN_PACKAGE_SOURCE sysquery)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SYSQUERY_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# A static tool depends on nothing, but names the C library that is in it
# (Built-Using, as Debian does for static executables); the package's
# Depends are the inventory's, which stays dynamic. CPack writes no such
# field of its own: it follows the Source field, in the same line.
if(SYSQUERY_STATIC)
  sysquery_static_libc_source(built_using)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SOURCE "sysquery\nBuilt-Using: ${built_using}")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)

# RPM: rpmbuild finds each package's requires in its executables.
set(CPACK_RPM_TOOL_PACKAGE_NAME sysquery)
set(CPACK_RPM_EMULATOR_PACKAGE_NAME sysquery-emulator)
set(CPACK_RPM_TOOL_PACKAGE_SUMMARY ${tool_summary})
set(CPACK_RPM_EMULATOR_PACKAGE_SUMMARY ${emulator_summary})
set(CPACK_RPM_TOOL_PACKAGE_DESCRIPTION ${tool_description})
set(CPACK_RPM_EMULATOR_PACKAGE_DESCRIPTION ${emulator_description})
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
# The directories of the completion and the pages belong to other packages.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/bash-completion /usr/share/bash-completion/completions
    /usr/share/man /usr/share/man/man1)
# lintian's override is Debian's alone.
list(APPEND CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
     /usr/share/lintian /usr/share/lintian/overrides)
if(SYSQUERY_STATIC)
  set(CPACK_RPM_TOOL_USER_FILELIST "%exclude /usr/share/lintian/overrides/sysquery")
endif()
set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
# The same bytes from every build: no build host, build time or file time
# but SOURCE_DATE_EPOCH, and none of the build-id links that would tie the
# package to others.
set(CPACK_RPM_SPEC_MORE_DEFINE
"%define _buildhost reproducible
%define source_date_epoch_from_changelog 0
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _build_id_links none")

configure_file(cpack_project.cmake.in cpack_project.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_BINARY_DIR}/cpack_project.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_SOURCE_DIR}/normalise_stage.cmake)

# `package_source` packs the checkout, without its history and build trees.
set(CPACK_SOURCE_IGNORE_FILES "/[.]git/" "/build[^/]*/")
include(CPack)
