// The capture read-outs the page polls: `get_connection_status` and
// `get_bridge_metrics`, both synchronous and without arguments.
#pragma once

namespace tarrow {

class Dispatcher;

void register_capture_commands(Dispatcher& dispatcher);

}  // namespace tarrow
