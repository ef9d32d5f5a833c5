#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "base/Data.h"
#include "base/Result.h"

namespace corvane {

// What the protocol message handler hears from one link to a peer (the TCP
// link or a nearby-peer session). Every call comes on the main queue.
class CRProtocolTransportListener {
public:
    virtual ~CRProtocolTransportListener() = default;

    // A new connection to a peer is up; nothing of an earlier one carries over.
    virtual void transportDidOpen() = 0;
    // One complete message, without its end byte 0x04. The transport never
    // hands over more than the limit it was given (`setMaxMessageBytes`);
    // a longer message closes the link.
    virtual void transportDidReceiveMessage(base::ByteView message) = 0;
    // The next piece of the raw bytes armed with `expectRawBytes`. The pieces
    // add up to exactly the armed count; the transport then goes back to
    // reading messages by itself (bytes after the count are messages again).
    virtual void transportDidReceiveRawBytes(base::ByteView piece) = 0;
    // The connection ended (by either side or by failure). Also after `close`.
    virtual void transportDidClose() = 0;
};

// The link the handler talks through. Implementations frame messages with
// the end byte 0x04 on the wire; the handler sees and sends them without it.
// All calls on the main queue.
class CRProtocolTransport {
public:
    virtual ~CRProtocolTransport() = default;

    // Who hears the events; held weakly, so the listener may go first.
    virtual void setListener(std::weak_ptr<CRProtocolTransportListener> listener) = 0;

    // True while a connection to a peer is up (accepted or not).
    virtual bool isConnected() const = 0;

    // Longest message the transport buffers before it gives up on the peer.
    virtual void setMaxMessageBytes(std::size_t maxBytes) = 0;

    // Sends one message; the transport appends the end byte.
    virtual void sendMessage(base::ByteView message) = 0;

    // Sends raw file bytes unframed. `written` runs (on the main queue) once
    // the piece has been handed to the link, or failed; the sender waits for
    // it before the next piece, so a large file never sits whole in memory.
    // When the transport is destroyed first, `written` is never called.
    virtual void sendRawBytes(base::Data piece, std::function<void(base::Result<void>)> written) = 0;

    // The next `count` incoming bytes are raw file data, not messages.
    // `count` 0 disarms.
    virtual void expectRawBytes(std::int64_t count) = 0;

    // Ends the connection; `transportDidClose` follows.
    virtual void close() = 0;
};

} // namespace corvane
