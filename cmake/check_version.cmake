cmake_minimum_required(VERSION 3.25)
# Fails when the host package's version is not the bridge's: the two ship together.
# Run as: cmake -DVERSION=<project version> -DPACKAGE_JSON=<repo>/host/package.json -P check_version.cmake
file(READ ${PACKAGE_JSON} package)
string(JSON package_version GET "${package}" version)
if(NOT package_version STREQUAL VERSION)
  message(FATAL_ERROR "host/package.json says ${package_version}, the project version in "
                      "CMakeLists.txt says ${VERSION}: give both the same number")
endif()
