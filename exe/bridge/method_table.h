#pragma once

namespace electron_morvane {

class MessageOutlet;
class MessageRouter;

// Registers every request and event the bridge serves, in table order. Job events and the
// library's reverse requests go out through `libraryLines`, from the library's threads; it must
// outlive the library's callbacks (the callback gate guarantees that at exit).
void RegisterMethodTable(MessageRouter& router, const MessageOutlet& libraryLines);

}  // namespace electron_morvane
