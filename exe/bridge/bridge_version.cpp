/*
 * Returns the version fixed at build time; a build without MORVANE_BRIDGE_VERSION stops with an
 * error.
 */
#include "bridge/bridge_version.h"

#ifndef MORVANE_BRIDGE_VERSION
#error "MORVANE_BRIDGE_VERSION comes from the project version (exe/CMakeLists.txt)"
#endif

namespace electron_morvane {

const char* BridgeVersion() { return MORVANE_BRIDGE_VERSION; }

}  // namespace electron_morvane
