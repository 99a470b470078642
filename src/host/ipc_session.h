// One page's WebSocket: the invoke key first, then calls in, and answers and
// events out through one queue. Internal to the loopback server.
#pragma once
#include <boost/beast/websocket.hpp>

#include "host/server_impl.h"

namespace orvy::host {

namespace websocket = beast::websocket;

// Serves the page on `ws` (already accepted) until it closes: a wrong or
// missing invoke key closes it with 1008.
awaitable<void> run_ipc_session(Server::Impl& server, websocket::stream<beast::tcp_stream> ws);

}  // namespace orvy::host
