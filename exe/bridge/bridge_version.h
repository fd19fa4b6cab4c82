// The build's version: the project version, which the host package ships as well.
#pragma once

namespace electron_morvane {

// "0.1.0": what --version prints and the hello line carries.
const char* BridgeVersion();

}  // namespace electron_morvane
