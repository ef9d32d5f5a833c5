/*
 * Runs one side of the sync over every link: a hello proves who is at the far end, a pull asks for
 * changes above the stored watermarks, and a batch answers it. Both receive methods decode a
 * message and pass it to one dispatcher, which picks the handler by type. A batch that changed
 * documents pokes the other links, and a poke makes its receiver pull, so changes travel from
 * store to store. All links draw their request numbers from one counter, which shows whether an
 * answer belongs to the current pull and whether that pull was asked late enough to count as
 * caught up.
 */
#include "docstore/Replicator.h"

#include <algorithm>

#include "log/Log.h"

namespace docstore {

namespace {

// Watermarks as "collection:position ...", for the debug log.
std::string marksText(const std::map<std::string, std::int64_t>& marks) {
    // Marks of 3 for "a" and 0 for "b" give "a:3 b:0"; an empty map gives an empty text.
    std::string text;
    for (const auto& [c, w] : marks) text += (text.empty() ? "" : " ") + c + ":" + std::to_string(w);
    return text;
}

} // namespace

Replicator::Replicator(Engine& engine, std::shared_ptr<const DeviceKey> key, std::shared_ptr<Transport> transport,
                       std::string deviceName, Hooks hooks)
    : m_engine(engine), m_key(std::move(key)), m_transport(std::move(transport)), m_deviceName(std::move(deviceName)),
      m_hooks(std::move(hooks)) {}

void Replicator::log(const std::string& what) const {
    if (m_hooks.log) m_hooks.log(what);
}

void Replicator::send(LinkId link, const wire::Message& message) { m_transport->send(link, wire::encode(message)); }

void Replicator::setSubscriptions(std::set<std::string> collections) {
    // Both sets are sorted alike, as std::includes needs. Going from {a, b} to {b, c} counts as
    // grown because c is new; going from {a, b} to {a} does not, since later pulls just ask for
    // less.
    bool grown = !std::includes(m_subscriptions.begin(), m_subscriptions.end(), collections.begin(), collections.end());
    m_subscriptions = std::move(collections);
    LOG_DEBUG("[PeerStore] subscribed to %@ collection(s)%@", std::to_string(m_subscriptions.size()),
              grown ? std::string(", pulling them from every peer") : std::string());
    if (!grown) return;
    // No peer is caught up with a collection not pulled from it yet.
    bool changed = false;
    for (auto& [id, link] : m_links) {
        // With request 7 the last one sent, this becomes 8: an answer to 7 is still merged but
        // cannot mark the peer caught up.
        link.catchUpFrom = m_nextRequest + 1;
        if (link.helloSeen && link.peer.caughtUp) {
            link.peer.caughtUp = false;
            changed = true;
        }
    }
    if (changed && m_hooks.peersChanged) m_hooks.peersChanged();
    // A link with a pull in flight is only marked to go again; it asks for the new set once the
    // current batch is merged.
    for (auto& [id, link] : m_links) pull(link);
}

void Replicator::localChanged() {
    for (auto& [id, link] : m_links)
        if (link.helloSeen) send(id, wire::Poke{});
}

void Replicator::requestBlob(LinkId link, const std::string& id, std::int64_t offset, std::int64_t length) {
    if (m_links.count(link)) send(link, wire::BlobGet{id, offset, length});
}

std::vector<RemotePeer> Replicator::peers() const {
    std::vector<RemotePeer> out;
    for (const auto& [id, link] : m_links)
        if (link.helloSeen) out.push_back(link.peer);
    return out;
}

void Replicator::linkUp(LinkId link, const std::string& type, const std::string& address, const std::string& binding) {
    Link& l = m_links[link];
    // A link id that comes up again starts blank, so no proof or pull from its earlier use carries
    // over.
    l = Link{};
    l.peer.link = link;
    l.peer.connectionType = type;
    l.peer.address = address;
    l.binding = binding;
    LOG_DEBUG("[PeerStore] link %@ up (%@ %@)", std::to_string(link), type, address);
    wire::Hello hello{m_engine.siteId(), m_deviceName, wire::kBlobProtocol};
    // On a link without a binding nothing can be proven; the hello still
    // names us, and the far end refuses it as we refuse its own.
    if (m_key && !binding.empty()) {
        hello.proof = wire::kProofProtocol;
        hello.key = m_key->publicKey();
        // The far end rebuilds the signed text from its own copy of the binding and the site named
        // in the hello, so both ends must build it with helloProof.
        hello.signature = m_key->sign(wire::helloProof(binding, hello.site));
    }
    send(link, hello);
}

void Replicator::linkDown(LinkId link) {
    auto it = m_links.find(link);
    if (it == m_links.end()) return;
    // A link that went down before its hello was never in peers(), so nobody is told. The entry is
    // erased before the hook runs, so a hook that calls peers() no longer sees it.
    bool known = it->second.helloSeen;
    LOG_DEBUG("[PeerStore] link %@ down (%@, %@)", std::to_string(link), it->second.peer.address,
              it->second.peer.deviceName);
    m_links.erase(it);
    if (known && m_hooks.peersChanged) m_hooks.peersChanged();
}

void Replicator::received(LinkId linkId, const std::string& text) {
    if (m_links.count(linkId)) handle(linkId, wire::decode(text));
}

void Replicator::receivedOwned(LinkId linkId, std::string&& text) {
    if (m_links.count(linkId)) handle(linkId, wire::decodeOwned(std::move(text)));
}

void Replicator::handle(LinkId linkId, base::Result<wire::Message> message) {
    auto it = m_links.find(linkId);
    if (it == m_links.end()) return;
    if (!message) {
        // A peer speaking nonsense loses nothing of ours; its message is dropped.
        log("docstore: dropped a message from " + it->second.peer.address + ": " + message.error().failureReason());
        return;
    }
    Link& link = it->second;
    if (auto* m = std::get_if<wire::Hello>(&*message)) return handle(link, *m);
    if (auto* m = std::get_if<wire::Pull>(&*message)) return handle(link, *m);
    if (auto* m = std::get_if<wire::Batch>(&*message)) return handle(link, *m);
    // A poke carries no changes itself; it only starts a pull, or has the one in flight followed
    // by another.
    if (std::holds_alternative<wire::Poke>(*message)) return pull(link);
    if (auto* m = std::get_if<wire::BlobGet>(&*message)) return handle(link, *m);
    if (auto* m = std::get_if<wire::BlobPart>(&*message)) {
        if (m_hooks.blobPart) m_hooks.blobPart(linkId, *m);
        return;
    }
    if (auto* m = std::get_if<wire::BlobNone>(&*message)) {
        if (m_hooks.blobNone) m_hooks.blobNone(linkId, m->id);
    }
}

std::string Replicator::unproven(const Link& link, const wire::Hello& m) const {
    if (m.proof == 0) return "it proves no key (an earlier build)";
    if (m.proof != wire::kProofProtocol) return "its proof is of a kind this build cannot check";
    if (link.binding.empty()) return "the link has nothing to prove a key on";
    // The key must belong to the named site before its signature means anything: a good signature
    // alone shows only that the sender holds some key.
    if (siteIdOfKey(m.key) != m.site) return "its key is not the one of the site it names";
    if (!verifySignature(m.key, wire::helloProof(link.binding, m.site), m.signature))
        return "its signature is not of this link";
    return {};
}

void Replicator::handle(Link& link, const wire::Hello& m) {
    // A store linked to itself would otherwise list itself as a peer and pull its own log. The
    // link stays open, but this hello does not make it count.
    if (m.site.empty() || m.site == m_engine.siteId()) {
        log("docstore: a peer gave no site id or this store's own");
        return;
    }
    // A repeated hello for the same site changes nothing, so a pull in flight and the caught-up
    // state survive it. A hello naming another site has to pass the proof again.
    if (link.helloSeen && link.peer.site == m.site) return;
    if (std::string why = unproven(link, m); !why.empty()) {
        // Refused whole: the link goes, and with it anything the peer sent.
        log("docstore: refused the hello of " + link.peer.address + " naming " + m.site.substr(0, 16) + ": " + why);
        // Copied first, because `link` refers into the map and is gone after the erase.
        const LinkId id = link.peer.link;
        const bool known = link.helloSeen;
        m_links.erase(id);
        if (known && m_hooks.peersChanged) m_hooks.peersChanged();
        // Last: a transport may report the link down from inside the call.
        m_transport->close(id);
        return;
    }
    link.helloSeen = true;
    link.peer.site = m.site;
    link.peer.key = m.key;
    link.peer.deviceName = m.deviceName;
    link.peer.blobs = m.blobs;
    // With nothing subscribed there is nothing to take from it.
    link.peer.caughtUp = m_subscriptions.empty();
    link.catchUpFrom = m_nextRequest + 1;
    // A pull asked before this hello is forgotten; its answer then no longer matches and is
    // dropped.
    link.pulling = false;
    LOG_DEBUG("[PeerStore] link %@ is %@ (site %@)", std::to_string(link.peer.link), m.deviceName, m.site.substr(0, 16));
    if (m_hooks.peersChanged) m_hooks.peersChanged();
    pull(link);
}

void Replicator::pull(Link& link) {
    if (!link.helloSeen) return;
    // However many pokes arrive while a pull is open, they lead to one further pull.
    if (link.pulling) {
        link.again = true;
        return;
    }
    std::map<std::string, std::int64_t> marks;
    for (const std::string& c : m_subscriptions) marks[c] = m_engine.watermark(link.peer.site, c);
    // Without subscriptions nothing is sent, and the link must not be marked as pulling, since no
    // answer would come to clear it.
    if (marks.empty()) return;
    link.pulling = true;
    link.again = false;
    link.request = ++m_nextRequest;
    // Kept as sent, because the subscriptions may change before the answer: the batch is filtered
    // by these collections and moves only their watermarks.
    link.asked = marks;
    LOG_DEBUG("[PeerStore] link %@: pull %@ above %@", std::to_string(link.peer.link), std::to_string(link.request),
              marksText(marks));
    send(link.peer.link, wire::Pull{link.request, std::move(marks)});
}

void Replicator::handle(Link& link, const wire::Pull& m) {
    // The limit makes a long log travel in several rounds: the asker takes a full batch as a sign
    // to pull again.
    auto batch = m_engine.changesSince(m.watermarks, wire::kMaxBatch);
    if (!batch) {
        log("docstore: could not read changes: " + batch.error().failureReason());
        return;
    }
    LOG_DEBUG("[PeerStore] link %@: pull %@ above %@ answered with %@ change(s) up to %@", std::to_string(link.peer.link),
              std::to_string(m.request), marksText(m.watermarks), std::to_string(batch->changes.size()),
              std::to_string(batch->upTo));
    send(link.peer.link, wire::Batch{m.request, batch->upTo, std::move(batch->changes)});
}

void Replicator::handle(Link& link, const wire::Batch& m) {
    if (!link.pulling || m.request != link.request) {
        LOG_DEBUG("[PeerStore] link %@: the answer to pull %@ came when %@ was current; dropped",
                  std::to_string(link.peer.link), std::to_string(m.request),
                  link.pulling ? std::to_string(link.request) : std::string("none"));
        return;
    }
    // Cleared before the merge, so that after a failed merge the next poke can start a new pull.
    link.pulling = false;
    std::set<std::string> asked;
    for (const auto& [c, w] : link.asked) asked.insert(c);
    std::vector<Change> wanted;
    wanted.reserve(m.changes.size());
    // A change of a collection that was not asked for is left out, and its watermark is not moved
    // either.
    for (const Change& c : m.changes)
        if (asked.count(c.collection)) wanted.push_back(c);
    std::set<std::string> touched;
    auto applied = m_engine.applyChanges(wanted, &touched);
    if (!applied) {
        // Nothing was taken, so the watermark stays; the next poke retries.
        log("docstore: could not merge a batch: " + applied.error().failureReason());
        return;
    }
    std::map<std::string, std::int64_t> marks;
    // The mark never goes back: asked above 120, an upTo of 100 leaves 120 and an upTo of 150
    // gives 150. Collections without a change in the batch move up too. Marks are stored only
    // after the merge, so a failure in between means pulling the same changes again, not losing
    // them.
    for (const auto& [c, w] : link.asked) marks[c] = std::max(w, m.upTo);
    if (auto r = m_engine.setWatermarks(link.peer.site, marks); !r) log("docstore: " + r.error().failureReason());
    LinkId source = link.peer.link;
    if (logging::Log::isEnabled(logging::kLogFlagDebug)) {
        std::string names;
        for (const std::string& c : touched) names += " " + c;
        LOG_DEBUG("[PeerStore] link %@: pull %@ brought %@ change(s) up to %@; %@ taken, changed:%@",
                  std::to_string(source), std::to_string(m.request), std::to_string(m.changes.size()),
                  std::to_string(m.upTo), std::to_string(*applied), names.empty() ? std::string(" none") : names);
    }
    // Worked out before the hooks run, as they may remove the link. A batch that is exactly full
    // may be the last one; then one extra pull finds nothing.
    bool more = m.changes.size() >= wire::kMaxBatch || link.again;
    // Told after the changes, so that whoever hears of both hears the
    // changes first.
    const bool caughtUp = !link.peer.caughtUp && m.request >= link.catchUpFrom && m.changes.size() < wire::kMaxBatch;
    if (caughtUp) link.peer.caughtUp = true;
    // Only documents that really changed are passed on. This ends the pokes between stores that
    // already hold the same data; the source is skipped because the changes came from it.
    if (!touched.empty()) {
        for (auto& [id, other] : m_links)
            if (id != source && other.helloSeen) send(id, wire::Poke{});
        if (m_hooks.changed) m_hooks.changed(touched);
    }
    if (caughtUp && m_links.count(source) && m_hooks.peersChanged) m_hooks.peersChanged();
    // The hooks may have changed the links; look this one up again.
    auto it = m_links.find(source);
    if (more && it != m_links.end()) pull(it->second);
}

void Replicator::handle(Link& link, const wire::BlobGet& m) {
    const LinkId id = link.peer.link;
    if (m.length == 0) {
        // Without a readBlob hook the attachment is reported as not held, the same as a failed
        // read.
        auto chunk = m_hooks.readBlob ? m_hooks.readBlob(m.id, m.offset, std::int64_t(wire::kChunkBytes)) : std::nullopt;
        if (chunk) send(id, wire::BlobPart{m.id, m.offset, chunk->second, std::move(chunk->first)});
        else send(id, wire::BlobNone{m.id});
        return;
    }
    // A range: binary pieces until it is covered or the file ends. At least
    // one piece goes, so an empty attachment completes too.
    std::int64_t offset = m.offset;
    // The end is exclusive: offset 50 and length 100 cover bytes 50 to 149.
    const std::int64_t end = m.offset + m.length;
    do {
        auto chunk = m_hooks.readBlob ? m_hooks.readBlob(m.id, offset, std::min<std::int64_t>(end - offset, wire::kPieceBytes))
                                      : std::nullopt;
        if (!chunk) {
            if (offset == m.offset) send(id, wire::BlobNone{m.id});
            return;
        }
        // The size is taken before the bytes are moved into the message.
        const std::int64_t n = std::int64_t(chunk->first.size());
        m_transport->send(id, wire::encodeBinary(wire::BlobPart{m.id, offset, chunk->second, std::move(chunk->first)}));
        offset += n;
        // An empty read would never advance the offset, so it ends the loop. In a file of 120
        // bytes, a read from 50 that brings 70 reaches 120 and stops, even if the range went on to
        // 150.
        if (n == 0 || offset >= chunk->second) return;
    } while (offset < end);
}

} // namespace docstore
